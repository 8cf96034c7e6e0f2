"""Korvel's MetaTrader 5 worker: one process attached to one terminal.

The MetaTrader5 package attaches a whole process to one terminal at a time, so Korvel runs one
of these per terminal path and talks to it over standard input/output, one JSON object per line.

    korvel_mt5_worker.py --path "C:\\...\\terminal64.exe"
    korvel_mt5_worker.py --probe      (imports the package, says "ready" or "fatal", ends)

First line out: {"event": "ready", "version": ...} once the package is imported, or
{"event": "fatal", "error": ...} (then exit 3) when it cannot be. After that each request line
{"id": n, "op": name, "args": {...}} gets exactly one answer line
{"id": n, "value": ..., "err": [code, text]} in the order the requests came; a call the package
raised on answers "raised" with the exception's text instead of "value". A refusal because the
terminal shows another account than the expected one carries that account's login as a third
element: "err": [-20002, text, login]. Records travel as plain objects with the fields Korvel
reads. Nothing else is written to standard output.
"""

import json
import ntpath
import os
import sys

# A terminal the package starts must not inherit our standard streams: it would hold Korvel's
# pipes open long after this worker has ended.
if os.name == "nt":
    for _fd in (0, 1, 2):
        try:
            os.set_inheritable(_fd, False)
        except OSError:
            pass

OK = [1, "Success"]
# Codes of our own for a refused attach; the package's own codes are all -1 .. -10005 or >= 0.
WRONG_TERMINAL = -20001
WRONG_ACCOUNT = -20002
NO_ACCOUNT = -20003

TERMINAL_FIELDS = ("name", "path", "connected", "trade_allowed", "tradeapi_disabled")
ACCOUNT_FIELDS = ("login", "balance", "equity", "company", "server", "currency", "trade_allowed",
                  "trade_expert", "margin_mode")
# Every field of the package's records that Korvel keeps, with the package's names.
POSITION_FIELDS = ("ticket", "time", "time_msc", "time_update", "time_update_msc", "type", "magic",
                   "identifier", "reason", "volume", "price_open", "sl", "tp", "price_current", "swap",
                   "profit", "symbol", "comment", "external_id")
SYMBOL_FIELDS = ("name", "point", "digits", "spread", "volume_min", "volume_max", "volume_step",
                 "trade_tick_value", "trade_tick_size", "filling_mode", "trade_exemode", "select",
                 "trade_stops_level", "trade_freeze_level")
TICK_FIELDS = ("bid", "ask", "time")
RESULT_FIELDS = ("retcode", "deal", "order", "volume", "price", "bid", "ask", "comment", "request_id",
                 "retcode_external")
DEAL_FIELDS = ("ticket", "order", "time", "time_msc", "type", "entry", "magic", "position_id", "reason",
               "volume", "price", "commission", "swap", "profit", "fee", "symbol", "comment", "external_id")
ORDER_FIELDS = ("ticket", "time_setup", "time_setup_msc", "time_done", "time_done_msc", "type",
                "type_filling", "state", "magic", "position_id", "volume_initial", "volume_current",
                "price_open", "sl", "tp", "price_current", "symbol", "comment", "external_id")
OPERATIONS = frozenset(("initialize", "shutdown", "terminal_info", "account_info", "positions_get",
                        "symbol_select", "symbols_get", "symbol_info", "symbol_info_tick",
                        "order_calc_profit", "order_send", "history_deals_get", "orders_get",
                        "history_orders_get"))
REQUEST_FIELDS = ("action", "symbol", "volume", "type", "price", "sl", "tp", "magic", "comment",
                  "deviation", "type_filling", "position", "order")


def record(obj, fields):
    if obj is None:
        return None
    return {f: getattr(obj, f, None) for f in fields}


def records(objs, fields):
    if objs is None:
        return None
    return [record(o, fields) for o in objs]


def wrong_account(shown, expected):
    """The refusal of a terminal that shows another account, with the login it shows."""
    return [WRONG_ACCOUNT, "account %s instead of %s" % (shown, expected), int(shown)]


def same_folder(a, b):
    """Windows paths as the terminal reports them: case and slash direction do not matter."""
    def norm(p):
        return ntpath.normpath(str(p).replace("/", "\\")).rstrip("\\").casefold()
    return norm(a) == norm(b)


class Worker:
    def __init__(self, mt5, path):
        self.mt5 = mt5
        self.path = path
        self.login = None  # the account seen at the last attach

    def last_error(self):
        try:
            code, text = self.mt5.last_error()
            return [int(code), str(text)]
        except Exception as e:  # the package itself failing: report it, never die of it
            return [-1, str(e)]

    def answer(self, value):
        """The value with the package's last error when the call gave nothing."""
        return value, (self.last_error() if value is None or value is False else OK)

    def initialize(self, args):
        mt5 = self.mt5
        # An explicit time-out (the caller's attach limit follows it), and portable mode where the
        # terminal keeps its data beside itself (an "MQL5" folder next to terminal64.exe). A
        # terminal that is not running is started by the package, as it always does.
        timeout = int(args.get("timeout", 60000))
        folder = ntpath.dirname(self.path.replace("/", "\\"))
        portable = os.path.isdir(os.path.join(folder, "MQL5")) if folder else False
        if not mt5.initialize(self.path, timeout=timeout, portable=portable):
            return False, self.last_error()
        # The package may attach to whichever terminal answers first: make sure it is ours.
        info = mt5.terminal_info()
        if info is None:
            return False, self.last_error()
        folder = ntpath.dirname(self.path.replace("/", "\\"))
        if not same_folder(getattr(info, "path", ""), folder):
            reached = getattr(info, "path", "")
            mt5.shutdown()
            return False, [WRONG_TERMINAL, "attached to another terminal: %s" % reached]
        account = mt5.account_info()
        if account is None:
            err = self.last_error()
            mt5.shutdown()
            return False, [NO_ACCOUNT, "no account: %s %s" % (err[0], err[1])]
        expected = args.get("login")
        if expected is not None and int(account.login) != int(expected):
            mt5.shutdown()
            return False, wrong_account(account.login, expected)
        self.login = int(account.login)
        return {"path": getattr(info, "path", ""), "login": self.login}, OK

    def identity_error(self):
        """Why the terminal is no longer ours (another terminal, another account), or None.

        Checked before anything that moves money or reads positions: a terminal switched to
        another account after the attach must neither execute our orders nor pass for ours."""
        info = self.mt5.terminal_info()
        if info is None:
            return self.last_error()
        folder = ntpath.dirname(self.path.replace("/", "\\"))
        if not same_folder(getattr(info, "path", ""), folder):
            return [WRONG_TERMINAL, "attached to another terminal: %s" % getattr(info, "path", "")]
        account = self.mt5.account_info()
        if account is None:
            err = self.last_error()
            return [NO_ACCOUNT, "no account: %s %s" % (err[0], err[1])]
        if self.login is not None and int(account.login) != self.login:
            return wrong_account(account.login, self.login)
        return None

    def account_info(self, args):
        account = self.mt5.account_info()
        if account is not None and self.login is not None and int(account.login) != self.login:
            # Someone logged the terminal into another account: that is not our data.
            return None, wrong_account(account.login, self.login)
        return self.answer(record(account, ACCOUNT_FIELDS))

    def shutdown(self, args):
        self.mt5.shutdown()
        self.login = None
        return None, OK

    def terminal_info(self, args):
        return self.answer(record(self.mt5.terminal_info(), TERMINAL_FIELDS))

    def positions_get(self, args):
        err = self.identity_error()
        if err is not None:
            return None, err
        return self.answer(records(self.mt5.positions_get(), POSITION_FIELDS))

    def symbol_select(self, args):
        return self.answer(bool(self.mt5.symbol_select(args["name"], bool(args["enable"]))))

    def symbols_get(self, args):
        symbols = self.mt5.symbols_get()
        if symbols is not None and args.get("selected_only"):
            symbols = [s for s in symbols if getattr(s, "select", False)]
        return self.answer(records(symbols, SYMBOL_FIELDS))

    def symbol_info(self, args):
        return self.answer(record(self.mt5.symbol_info(args["name"]), SYMBOL_FIELDS))

    def symbol_info_tick(self, args):
        return self.answer(record(self.mt5.symbol_info_tick(args["name"]), TICK_FIELDS))

    def order_calc_profit(self, args):
        return self.answer(self.mt5.order_calc_profit(int(args["type"]), args["symbol"], float(args["volume"]),
                                                      float(args["open"]), float(args["close"])))

    def order_send(self, args):
        err = self.identity_error()
        if err is not None:
            return None, err  # nothing was sent
        request = {k: v for k, v in args["request"].items() if k in REQUEST_FIELDS and v is not None}
        return self.answer(record(self.mt5.order_send(request), RESULT_FIELDS))

    def history_deals_get(self, args):
        return self.answer(records(self.mt5.history_deals_get(int(args["from"]), int(args["to"])), DEAL_FIELDS))

    def orders_get(self, args):
        return self.answer(records(self.mt5.orders_get(), ORDER_FIELDS))

    def history_orders_get(self, args):
        return self.answer(records(self.mt5.history_orders_get(int(args["from"]), int(args["to"])), ORDER_FIELDS))


# Our answers only: anything else printing to standard output (the package, a library) is sent
# to standard error instead, so it cannot break a line.
_answers = sys.stdout
sys.stdout = sys.stderr


def finite(value):
    """NaN and infinities are not JSON: they travel as null (no value)."""
    if isinstance(value, float) and (value != value or value in (float("inf"), float("-inf"))):
        return None
    if isinstance(value, dict):
        return {k: finite(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [finite(v) for v in value]
    return value


def emit(obj):
    try:
        text = json.dumps(obj, separators=(",", ":"), allow_nan=False)
    except ValueError:
        text = json.dumps(finite(obj), separators=(",", ":"))
    _answers.write(text + "\n")
    _answers.flush()


def main(argv):
    path = None
    probe = "--probe" in argv
    for i, a in enumerate(argv):
        if a == "--path" and i + 1 < len(argv):
            path = argv[i + 1]
    if not path and not probe:
        emit({"event": "fatal", "error": "usage: korvel_mt5_worker.py --path TERMINAL"})
        return 2
    try:
        import MetaTrader5 as mt5
    except Exception as e:  # ImportError, or a broken installation
        emit({"event": "fatal", "error": "cannot import the MetaTrader5 package: %s" % e,
              "executable": sys.executable})
        return 3
    emit({"event": "ready", "version": str(getattr(mt5, "__version__", "")), "python": sys.version.split()[0],
          "executable": sys.executable})
    if probe:
        return 0

    worker = Worker(mt5, path)
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            req = json.loads(line)
            rid = req.get("id")
            op = req.get("op", "")
            args = req.get("args") or {}
        except Exception as e:
            emit({"id": None, "raised": "bad request: %s" % e, "err": [-2, "Invalid arguments"]})
            continue
        handler = getattr(Worker, op, None) if op in OPERATIONS else None
        if handler is None:
            emit({"id": rid, "raised": "unknown operation: %s" % op, "err": [-2, "Invalid arguments"]})
            continue
        try:
            value, err = handler(worker, args)
            emit({"id": rid, "value": value, "err": err})
        except Exception as e:
            emit({"id": rid, "raised": "%s: %s" % (type(e).__name__, e), "err": worker.last_error()})
    try:
        mt5.shutdown()
    except Exception:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
