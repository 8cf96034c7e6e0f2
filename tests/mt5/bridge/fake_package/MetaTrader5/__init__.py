"""A stand-in for MetaQuotes' MetaTrader5 package, for tests and benchmarks only.

Same call shapes as the real package: module-level functions, records as named tuples with
attributes (and _asdict), order_send results with retcode/comment, history_deals_get with a
period, last_error as (code, text), and the constants with the package's values. Behind it is no
terminal but Korvel's simulated broker: every call is one JSON line to the simulator's package
server at KORVEL_FAKE_MT5 ("127.0.0.1:port"), which answers for the terminal this process
attached to. One process, one attached terminal, as with the real package.
"""

import collections
import datetime
import json
import os
import socket

__version__ = "5.0.4874-fake"
__author__ = "Korvel tests"

# Constants with the real package's values.
ORDER_TYPE_BUY = 0
ORDER_TYPE_SELL = 1
POSITION_TYPE_BUY = 0
POSITION_TYPE_SELL = 1
TRADE_ACTION_DEAL = 1
TRADE_ACTION_PENDING = 5
TRADE_ACTION_SLTP = 6
TRADE_ACTION_MODIFY = 7
TRADE_ACTION_REMOVE = 8
TRADE_ACTION_CLOSE_BY = 10
SYMBOL_FILLING_FOK = 1
SYMBOL_FILLING_IOC = 2
SYMBOL_TRADE_EXECUTION_REQUEST = 0
SYMBOL_TRADE_EXECUTION_INSTANT = 1
SYMBOL_TRADE_EXECUTION_MARKET = 2
SYMBOL_TRADE_EXECUTION_EXCHANGE = 3
ORDER_STATE_STARTED = 0
ORDER_STATE_PLACED = 1
ORDER_STATE_CANCELED = 2
ORDER_STATE_PARTIAL = 3
ORDER_STATE_FILLED = 4
ORDER_STATE_REJECTED = 5
ORDER_STATE_EXPIRED = 6
ORDER_STATE_REQUEST_ADD = 7
ORDER_STATE_REQUEST_MODIFY = 8
ORDER_STATE_REQUEST_CANCEL = 9
ORDER_FILLING_FOK = 0
ORDER_FILLING_IOC = 1
ORDER_FILLING_RETURN = 2
TRADE_RETCODE_REQUOTE = 10004
TRADE_RETCODE_PRICE_CHANGED = 10020
TRADE_RETCODE_PRICE_OFF = 10021
TRADE_RETCODE_CLIENT_DISABLES_AT = 10027
TRADE_RETCODE_FROZEN = 10029
TRADE_RETCODE_TRADE_DISABLED = 10017
TRADE_RETCODE_SERVER_DISABLES_AT = 10026
TRADE_RETCODE_REJECT = 10006
TRADE_RETCODE_DONE = 10009
TRADE_RETCODE_DONE_PARTIAL = 10010
TRADE_RETCODE_INVALID = 10013
TRADE_RETCODE_INVALID_VOLUME = 10014
TRADE_RETCODE_INVALID_STOPS = 10016
TRADE_RETCODE_MARKET_CLOSED = 10018
TRADE_RETCODE_INVALID_FILL = 10030
TRADE_RETCODE_POSITION_CLOSED = 10036
DEAL_ENTRY_IN = 0
DEAL_ENTRY_OUT = 1
DEAL_ENTRY_INOUT = 2
DEAL_TYPE_BUY = 0
DEAL_TYPE_SELL = 1
DEAL_TYPE_BALANCE = 2
ACCOUNT_MARGIN_MODE_RETAIL_NETTING = 0
ACCOUNT_MARGIN_MODE_EXCHANGE = 1
ACCOUNT_MARGIN_MODE_RETAIL_HEDGING = 2
RES_S_OK = 1
RES_E_FAIL = -1
RES_E_INVALID_PARAMS = -2
RES_E_NOT_FOUND = -4
RES_E_AUTO_TRADING_DISABLED = -8
RES_E_INTERNAL_FAIL_SEND = -10001
RES_E_INTERNAL_FAIL_RECEIVE = -10002
RES_E_INTERNAL_FAIL_INIT = -10003
RES_E_INTERNAL_FAIL_CONNECT = -10004
RES_E_INTERNAL_FAIL_TIMEOUT = -10005


def _record(name, fields):
    cls = collections.namedtuple(name, fields)
    cls.__new__.__defaults__ = (None,) * len(fields)
    return cls


TerminalInfo = _record("TerminalInfo", "community_account community_connection connected dlls_allowed "
                                       "trade_allowed tradeapi_disabled email_enabled ftp_enabled "
                                       "notifications_enabled mqid build maxbars codepage ping_last "
                                       "community_balance retransmission company name language path "
                                       "data_path commondata_path")
AccountInfo = _record("AccountInfo", "login trade_mode leverage limit_orders margin_so_mode trade_allowed "
                                     "trade_expert margin_mode currency_digits fifo_close balance credit "
                                     "profit equity margin margin_free margin_level margin_so_call "
                                     "margin_so_so margin_initial margin_maintenance assets liabilities "
                                     "commission_blocked name server currency company")
TradePosition = _record("TradePosition", "ticket time time_msc time_update time_update_msc type magic "
                                         "identifier reason volume price_open sl tp price_current swap "
                                         "profit symbol comment external_id")
SymbolInfo = _record("SymbolInfo", "custom chart_mode select visible session_deals session_buy_orders "
                                   "session_sell_orders volume volumehigh volumelow time digits spread "
                                   "spread_float ticks_bookdepth trade_calc_mode trade_mode start_time "
                                   "expiration_time trade_stops_level trade_freeze_level trade_exemode "
                                   "swap_mode swap_rollover3days margin_hedged_use_leg expiration_mode "
                                   "filling_mode order_mode order_gtc_mode option_mode option_right bid "
                                   "bidhigh bidlow ask askhigh asklow last lasthigh lastlow volume_real "
                                   "point trade_tick_value trade_tick_value_profit trade_tick_value_loss "
                                   "trade_tick_size trade_contract_size volume_min volume_max volume_step "
                                   "volume_limit swap_long swap_short margin_initial margin_maintenance "
                                   "currency_base currency_profit currency_margin description path name")
Tick = _record("Tick", "time bid ask last volume time_msc flags volume_real")
OrderSendResult = _record("OrderSendResult", "retcode deal order volume price bid ask comment request_id "
                                             "retcode_external request")
TradeRequest = _record("TradeRequest", "action magic order symbol volume price stoplimit sl tp deviation "
                                       "type type_filling type_time expiration comment position position_by")
TradeDeal = _record("TradeDeal", "ticket order time time_msc type entry magic position_id reason volume "
                                 "price commission swap profit fee symbol comment external_id")

TradeOrder = _record("TradeOrder", "ticket time_setup time_setup_msc time_done time_done_msc time_expiration "
                                   "type type_time type_filling state magic position_id position_by_id reason "
                                   "volume_initial volume_current price_open sl tp price_current price_stoplimit "
                                   "symbol comment external_id")

_socket = None
_reader = None
_last_error = (RES_S_OK, "Success")


def _connection():
    global _socket, _reader
    if _socket is None:
        host, _, port = os.environ["KORVEL_FAKE_MT5"].rpartition(":")
        _socket = socket.create_connection((host, int(port)))
        _socket.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        _reader = _socket.makefile("r", encoding="utf-8")
    return _socket, _reader


def _call(op, **args):
    global _last_error
    try:
        sock, reader = _connection()
        sock.sendall((json.dumps({"op": op, "args": args}, separators=(",", ":")) + "\n").encode("utf-8"))
        line = reader.readline()
        if not line:
            raise ConnectionError("simulator went away")
        answer = json.loads(line)
    except (OSError, ValueError, KeyError) as e:
        _last_error = (RES_E_INTERNAL_FAIL_RECEIVE, "IPC recv failed: %s" % e)
        return None
    if answer.get("exit"):
        os._exit(1)  # the simulator asked this process to crash
    _last_error = tuple(answer.get("err") or (RES_S_OK, "Success"))
    if "raised" in answer:
        raise RuntimeError(answer["raised"])
    return answer.get("value")


def _make(cls, value):
    if value is None:
        return None
    return cls(**{k: v for k, v in value.items() if k in cls._fields})


def _many(cls, values):
    if values is None:
        return None
    return tuple(_make(cls, v) for v in values)


def _seconds(t):
    if isinstance(t, datetime.datetime):
        if t.tzinfo is None:
            t = t.replace(tzinfo=datetime.timezone.utc)
        return int(t.timestamp())
    return int(t)


def initialize(path=None, login=None, password=None, server=None, timeout=60000, portable=False):
    return bool(_call("initialize", path=path or "", timeout=int(timeout), portable=bool(portable)))


def login(login, password=None, server=None, timeout=60000):
    return False


def shutdown():
    _call("shutdown")
    return None


def version():
    return (500, 4874, "16 Dec 2026")


def last_error():
    return _last_error


def terminal_info():
    return _make(TerminalInfo, _call("terminal_info"))


def account_info():
    return _make(AccountInfo, _call("account_info"))


def positions_total():
    positions = positions_get()
    return None if positions is None else len(positions)


def positions_get(symbol=None, group=None, ticket=None):
    positions = _many(TradePosition, _call("positions_get"))
    if positions is None:
        return None
    if symbol is not None:
        positions = tuple(p for p in positions if p.symbol == symbol)
    if ticket is not None:
        positions = tuple(p for p in positions if p.ticket == ticket)
    return positions


def symbol_select(symbol, enable=True):
    return bool(_call("symbol_select", name=symbol, enable=bool(enable)))


def symbols_total():
    symbols = symbols_get()
    return 0 if symbols is None else len(symbols)


def symbols_get(group=None):
    return _many(SymbolInfo, _call("symbols_get"))


def symbol_info(symbol):
    return _make(SymbolInfo, _call("symbol_info", name=symbol))


def symbol_info_tick(symbol):
    return _make(Tick, _call("symbol_info_tick", name=symbol))


def order_calc_profit(action, symbol, volume, price_open, price_close):
    return _call("order_calc_profit", type=int(action), symbol=symbol, volume=float(volume),
                 open=float(price_open), close=float(price_close))


def order_send(request):
    if not isinstance(request, dict):
        raise TypeError("order_send expects a dict")
    value = _call("order_send", request=request)
    if value is None:
        return None
    value = dict(value)
    value["request"] = TradeRequest(**{k: v for k, v in request.items() if k in TradeRequest._fields})
    return _make(OrderSendResult, value)


def history_deals_get(date_from, date_to, group=None, ticket=None, position=None):
    return _many(TradeDeal, _call("history_deals_get", **{"from": _seconds(date_from), "to": _seconds(date_to)}))


def orders_total():
    orders = orders_get()
    return None if orders is None else len(orders)


def orders_get(symbol=None, group=None, ticket=None):
    orders = _many(TradeOrder, _call("orders_get"))
    if orders is None:
        return None
    if symbol is not None:
        orders = tuple(o for o in orders if o.symbol == symbol)
    if ticket is not None:
        orders = tuple(o for o in orders if o.ticket == ticket)
    return orders


def history_orders_total(date_from, date_to):
    orders = history_orders_get(date_from, date_to)
    return None if orders is None else len(orders)


def history_orders_get(date_from=None, date_to=None, group=None, ticket=None, position=None):
    orders = _many(TradeOrder, _call("history_orders_get", **{"from": _seconds(date_from or 0),
                                                              "to": _seconds(date_to or 2**31 - 1)}))
    if orders is None:
        return None
    if ticket is not None:
        orders = tuple(o for o in orders if o.ticket == ticket)
    if position is not None:
        orders = tuple(o for o in orders if o.position_id == position)
    return orders
