#!/usr/bin/env python3
"""Compares two window layouts written by the program (KORVEL_LAYOUT_DUMP): the Linux window and
the one Wine draws from the Windows build. Sizes and places must be the same widget for widget,
the texts of buttons and titles the same, and no character may be left without a glyph.
Texts that follow the market (balances, results, spreads, messages, times) are not compared.
The fonts differ, so a widget sized to its text may be off by a pixel or two (more when its text
is a figure that moved); widgets of fixed size must match to the pixel.
    compare_layouts.py REFERENCE.json OTHER.json
Exit 0 when they match; otherwise every difference is printed and the exit code is 1."""
import json
import sys

# Widgets whose place and size do not depend on any text: they must match to the pixel.
EXACT = {"korvelApp", "topBar", "cardScroll", "cardArea", "traderCard", "titleBar", "stampRow",
         "btn_buy", "btn_sell", "btn_panic", "btn_panic_all", "btn_archivio", "btn_log",
         "bar_dd_day", "bar_dd_tot", "bar_tgt", "boost_switch", "btn_delete", "btn_reset_cum"}
TEXT_PX = 2  # a widget sized to the same text
MARKET_PX = 16  # a widget sized to a figure that moved between the two runs
# Labels whose text is the same on any machine at the same moment of the demo (the installation
# id comes with the seeded root, so both windows show the same one).
STABLE_LABELS = {"lbl_title", "lbl_phase", "lbl_status", "lbl_version", "lbl_live", "lbl_client_id"}


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def row_drift(pairs, w):
    """The sum of the width differences of the widgets wholly left of `w` in its row."""
    total = 0
    for wa, wb in pairs:
        if wa is w or wa["x"] + wa["w"] > w["x"]:
            continue
        if wa["y"] >= w["y"] + w["h"] or w["y"] >= wa["y"] + wa["h"]:
            continue  # not in its row
        total += abs(wa["w"] - wb["w"])
    return total


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    ref, other = load(sys.argv[1]), load(sys.argv[2])
    problems = []
    if (ref["width"], ref["height"]) != (other["width"], other["height"]):
        problems.append(f"window {ref['width']}x{ref['height']} vs {other['width']}x{other['height']}")
    a, b = ref["widgets"], other["widgets"]
    if [w["name"] for w in a] != [w["name"] for w in b]:
        only_a = sorted({w["name"] for w in a} - {w["name"] for w in b})
        only_b = sorted({w["name"] for w in b} - {w["name"] for w in a})
        problems.append(f"widgets differ: {len(a)} vs {len(b)}; only in the first {only_a}, "
                        f"only in the second {only_b}")
    nudged = 0
    pairs = [(wa, wb) for wa, wb in zip(a, b) if wa["name"] == wb["name"]]
    for wa, wb in pairs:
        where = f"{wa['name']} ({wa['class']})"
        ga = (wa["x"], wa["y"], wa["w"], wa["h"])
        gb = (wb["x"], wb["y"], wb["w"], wb["h"])
        # The fonts differ (FreeType under Wine, fontconfig's hinting here): a widget sized to its
        # text may differ by a pixel or two, and one whose text follows the market by more.
        tolerance = 0 if wa["name"] in EXACT else (TEXT_PX if wa["text"] == wb["text"] else MARKET_PX)
        worst = max(abs(x - y) for x, y in zip(ga[2:], gb[2:]))
        # Its place moves with what stands before it in its row: each text-sized widget wholly to
        # its left may push it by its own difference in width (a button after a label and an id).
        drift = 0 if wa["name"] in EXACT else row_drift(pairs, wa)
        worst = max(worst, max(abs(x - y) for x, y in zip(ga[:2], gb[:2])) - drift)
        if worst > tolerance:
            problems.append(f"{where}: at {ga[:2]} size {ga[2:]} vs at {gb[:2]} size {gb[2:]}")
        elif worst:
            nudged += 1
        is_button = "Button" in wa["class"] or wa["class"] in ("QCheckBox", "QRadioButton")
        if (is_button or wa["name"] in STABLE_LABELS) and wa["text"] != wb["text"]:
            problems.append(f"{where}: text {wa['text']!r} vs {wb['text']!r}")
    for label, widgets in (("first", a), ("second", b)):
        for w in widgets:
            if w["missing_glyphs"]:
                problems.append(f"{label}: {w['name']} text {w['text']!r} has {w['missing_glyphs']} "
                                "character(s) no font draws")
    for p in problems:
        print("layout:", p)
    print(f"layout: {len(a)} widgets compared, {nudged} within the fonts' tolerance, "
          f"{len(problems)} difference(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
