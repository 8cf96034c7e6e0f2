// The desktop alerts' decisions: which card lines are alerts, the one-minute window and its
// folding, the mute switch, PANIC, the offline rule and the stamp; then the center around them.
#include <gtest/gtest.h>

#include <algorithm>

#include "card/alerts.h"
#include "core/log.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

using namespace korvel;
using namespace korvel::card;
using std::chrono::milliseconds;

namespace {

// A fixed instant that every test measures from, so each window and silence check depends only on
// the millisecond offsets.
const SysTime T0 = std::chrono::system_clock::from_time_t(1741435200);

// Negative offsets give times before T0; the clock-set-back cases rely on them.
SysTime at(long long ms) {
    return T0 + milliseconds(ms);
}

// The fields are in the order the brace initialiser takes them: source, firm, kind, text, time.
// The firm is always "FTMO", so titles start with it unless a test builds the event itself.
AlertEvent event(AlertKind kind, long long ms, const std::string& source = "t_aaaaaa",
                 const std::string& text = "testo") {
    return {source, "FTMO", kind, text, at(ms)};
}

// The two flags say whether prop and hedge answered this cycle, and positions says whether any are
// open. An empty stamp means no stamp is drawn.
CardCycleReport report(bool prop, bool hedge, bool positions, const std::string& stamp = "") {
    return {"t_aaaaaa", "FTMO", prop, hedge, positions, stamp};
}

// Every kind that can be shown; panic is left out because it is never shown. The title test
// asserts that its own table has the same size, so a shown kind added here without a title row
// fails there.
const AlertKind ALL_SHOWN_KINDS[] = {
    AlertKind::daily_stop, AlertKind::partner_close, AlertKind::watchdog,
    AlertKind::emergency,  AlertKind::close_failing, AlertKind::lone_leg,
    AlertKind::target,     AlertKind::stamp_passed,  AlertKind::stamp_burnt,
    AlertKind::offline,    AlertKind::server_message};

// The kind comes from the wording after the prefix, not the prefix alone. "⛔ DD STOP 4.6%" is
// daily_stop, but "⛔ DD STOP — Posizioni chiuse!" is no alert. A retry line is close_failing
// unless it names PANIC, in which case it is panic.
TEST(AlertKinds, CardLinesAreSortedIntoKindsAndTheRestIsNoAlert) {
    struct Case {
        const char* text;
        std::optional<AlertKind> kind;
    };
    const Case cases[] = {
        {"⛔ DD STOP 4.6% — Chiusura posizioni...", AlertKind::daily_stop},
        {"⛔ DD STOP 0.0% — Chiusura posizioni...", AlertKind::daily_stop},
        {"PROP chiusa - chiudo HEDGE...", AlertKind::partner_close},
        {"HEDGE chiusa - chiudo PROP...", AlertKind::partner_close},
        {"⚠ WATCHDOG: HEDGE orfana - forzo chiusura PROP", AlertKind::watchdog},
        {"⚠ WATCHDOG: PROP orfana - forzo chiusura HEDGE", AlertKind::watchdog},
        {"🚨 EMERGENZA: PROP NON CHIUSA! Chiudere manualmente!", AlertKind::emergency},
        {"🚨 EMERGENZA: HEDGE NON CHIUSA! Chiudere manualmente!", AlertKind::emergency},
        {"🚨 EMERGENZA: PROP e HEDGE NON CHIUSE! Chiudere manualmente!", AlertKind::emergency},
        {"⚠ DD STOP: HEDGE ancora aperta — riprovo", AlertKind::close_failing},
        {"⚠ WATCHDOG: PROP non risponde — riprovo", AlertKind::close_failing},
        {"⚠ Chiusura HEDGE: HEDGE ancora aperta, PROP non risponde — riprovo",
         AlertKind::close_failing},
        {"⚠ PASSATA: PROP ancora aperta — riprovo", AlertKind::close_failing},
        {"⛔ HEDGE fallita - annullo PROP...", AlertKind::lone_leg},
        {"⚠ Esecuzione tardiva di un ordine fallito — chiudo", AlertKind::lone_leg},
        {"⚠ Esecuzione doppia rilevata — chiudo l'ordine", AlertKind::lone_leg},
        {"⚠ Esito da verificare: PROP 0.50/0.50 lotti, HEDGE ?/0.40 lotti", AlertKind::lone_leg},
        {"🎯 TARGET RAGGIUNTO — chiudo posizioni!", AlertKind::target},
        // The operator's own PANIC, its count and its close tried again.
        {"PANIC...", AlertKind::panic},
        {"PANIC: 3 chiuse", AlertKind::panic},
        {"⚠ PANIC: PROP ancora aperta — riprovo", AlertKind::panic},
        // Not alerts: progress, the closes' own "done" lines, refusals of the operator's actions.
        {"⛔ DD STOP — Posizioni chiuse!", std::nullopt},
        {"⛔ DD STOP raggiunto oggi — nessun nuovo ordine", std::nullopt},
        {"🎯 PASSATA — Posizioni chiuse", std::nullopt},
        {"Esecuzione BUY...", std::nullopt},
        {"🔥 FUOCO! BUY PROP / SELL HEDGE", std::nullopt},
        {"✅ BUY REMOTO eseguito!", std::nullopt},
        {"⛔ Ordine già in corso!", std::nullopt},
        {"Ordine annullato", std::nullopt},
        {"Chiudo orfana PROP...", std::nullopt},
        {"Orfana HEDGE ignorata", std::nullopt},
        {"Cumulativo HEDGE azzerato", std::nullopt},
        {"📁 Archiviato — PASSATA", std::nullopt},
        {"Err: size", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(alert_kind_of_message(c.text), c.kind);
    }
}

// The first event of each kind is shown unfolded, with the event text as its body. The title is
// the firm, a dash and the kind's heading. Server messages are titled "KORVEL" whatever firm the
// event carries.
TEST(AlertPolicy, EachKindHasItsTitleAndSeverity) {
    struct Case {
        AlertKind kind;
        const char* title;
        bool serious;
    };
    const Case cases[] = {
        {AlertKind::daily_stop, "FTMO — DD STOP giornaliero", true},
        {AlertKind::partner_close, "FTMO — Chiusura gamba partner", false},
        {AlertKind::watchdog, "FTMO — Watchdog: gamba orfana", true},
        {AlertKind::emergency, "FTMO — EMERGENZA", true},
        {AlertKind::close_failing, "FTMO — Chiusura non riuscita", true},
        {AlertKind::lone_leg, "FTMO — Gamba sola", true},
        {AlertKind::target, "FTMO — Target raggiunto", false},
        {AlertKind::stamp_passed, "FTMO — PASSATA", false},
        {AlertKind::stamp_burnt, "FTMO — BRUCIATA", true},
        {AlertKind::offline, "FTMO — Terminale offline", true},
        {AlertKind::server_message, "KORVEL — Nuovo messaggio dal server", false},
    };
    ASSERT_EQ(std::size(cases), std::size(ALL_SHOWN_KINDS));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        AlertPolicy p;
        const AlertDecision d = p.decide(event(c.kind, 0, "t_aaaaaa", "una riga"));
        EXPECT_EQ(d.outcome, AlertOutcome::shown);
        EXPECT_EQ(d.kind, c.kind);
        EXPECT_EQ(d.title, c.title);
        EXPECT_EQ(d.body, "una riga");
        EXPECT_EQ(d.serious, c.serious);
        EXPECT_EQ(d.folded, 0);
    }
    // A card without a firm name is called "Scheda".
    AlertPolicy p;
    // Firm "?" and an empty firm both fall back to "Scheda". Each uses its own source, so the
    // second is not folded into the first's window.
    EXPECT_EQ(p.decide({"t_b", "?", AlertKind::watchdog, "x", at(0)}).title,
              "Scheda — Watchdog: gamba orfana");
    EXPECT_EQ(p.decide({"t_c", "", AlertKind::watchdog, "x", at(0)}).title,
              "Scheda — Watchdog: gamba orfana");
}

// Each row: the times (ms after the first) at which one card reports one kind; what the last
// report gives.
TEST(AlertPolicy, OneAlertPerCardAndKindPerMinuteTheRestFoldedIntoTheNext) {
    struct Case {
        const char* name;
        std::vector<long long> times;
        AlertOutcome last;
        int folded;
        const char* body;  // of the last, when shown
    };
    // {0, 59999} folds because 59999 < 60000, while {0, 60000} shows, so the window ends exactly
    // at one minute. In {0, 59999, 60000, 119999, 120000}, the show at 60000 restarts both the
    // window and the folded count, so 119999 folds and 120000 shows "(+1 simile)". A time before
    // the last shown one shows at once.
    const Case cases[] = {
        {"59.999 s later: folded", {0, 59999}, AlertOutcome::folded, 1, ""},
        {"60 s later: shown", {0, 60000}, AlertOutcome::shown, 0, "testo"},
        {"60.001 s later: shown", {0, 60001}, AlertOutcome::shown, 0, "testo"},
        {"1 ms later: folded", {0, 1}, AlertOutcome::folded, 1, ""},
        {"same instant: folded", {0, 0}, AlertOutcome::folded, 1, ""},
        {"one folded, then shown", {0, 30000, 60000}, AlertOutcome::shown, 1, "testo (+1 simile)"},
        {"three folded, then shown",
         {0, 10000, 20000, 59999, 60000},
         AlertOutcome::shown,
         3,
         "testo (+3 simili)"},
        {"the window runs from the last shown: 119.999 s folds",
         {0, 59999, 60000, 119999},
         AlertOutcome::folded,
         1,
         ""},
        {"the window runs from the last shown: 120 s shows, the count starts again",
         {0, 59999, 60000, 119999, 120000},
         AlertOutcome::shown,
         1,
         "testo (+1 simile)"},
        {"a clock set back opens a new window", {0, -5000}, AlertOutcome::shown, 0, "testo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AlertPolicy p;
        AlertDecision d;
        // Only the last decision is kept; its body is checked only when it was shown.
        for (long long t : c.times) d = p.decide(event(AlertKind::watchdog, t));
        EXPECT_EQ(d.outcome, c.last);
        EXPECT_EQ(d.folded, c.folded);
        // One folded event gives "simile"; more give "simili", as in "(+3 simili)".
        if (c.last == AlertOutcome::shown) EXPECT_EQ(d.body, c.body);
    }
}

// The window is keyed by card and kind together. t_b's watchdog and t_a's daily stop each open a
// window of their own, and only t_a's repeated watchdog, 3 ms later, folds.
TEST(AlertPolicy, TheWindowIsPerCardAndPerKind) {
    AlertPolicy p;
    ASSERT_EQ(p.decide(event(AlertKind::watchdog, 0, "t_a")).outcome, AlertOutcome::shown);
    EXPECT_EQ(p.decide(event(AlertKind::watchdog, 1, "t_b")).outcome, AlertOutcome::shown);
    EXPECT_EQ(p.decide(event(AlertKind::daily_stop, 2, "t_a")).outcome, AlertOutcome::shown);
    EXPECT_EQ(p.decide(event(AlertKind::watchdog, 3, "t_a")).outcome, AlertOutcome::folded);
    // Every kind has a window of its own on the same card.
    AlertPolicy q;
    // All kinds run through the same policy q. If kinds shared a window, every kind after the
    // first would fold at time 0.
    for (AlertKind k : ALL_SHOWN_KINDS) {
        SCOPED_TRACE(std::string(alert_label(k)));
        EXPECT_EQ(q.decide(event(k, 0)).outcome, AlertOutcome::shown);
        EXPECT_EQ(q.decide(event(k, 59999)).outcome, AlertOutcome::folded);
        EXPECT_EQ(q.decide(event(k, 60000)).outcome, AlertOutcome::shown);
    }
}

// Muting changes only the outcome: the title is still built, and the window still counts.
TEST(AlertPolicy, MutedAlertsAreDecidedAndLoggedButNotShown) {
    AlertPolicy p;
    p.set_muted(true);
    const AlertDecision d = p.decide(event(AlertKind::emergency, 0));
    EXPECT_EQ(d.outcome, AlertOutcome::muted);
    EXPECT_EQ(d.title, "FTMO — EMERGENZA");  // for the log
    // The window still counts while muted, so the log is not flooded either.
    EXPECT_EQ(p.decide(event(AlertKind::emergency, 59999)).outcome, AlertOutcome::folded);
    p.set_muted(false);
    const AlertDecision next = p.decide(event(AlertKind::emergency, 60000));
    EXPECT_EQ(next.outcome, AlertOutcome::shown);
    // The event folded while muted is counted in the first one shown after unmuting.
    EXPECT_EQ(next.folded, 1);
    // A different source and kind, so nothing earlier folds it.
    EXPECT_EQ(p.decide(event(AlertKind::server_message, 60001, "server")).outcome,
              AlertOutcome::shown);
}

// Each case uses a fresh policy: PANIC on t_a at 0, then one event. Partner close, watchdog and
// close-failing on t_a are excluded until 60000 ms, when they show again. Another card, and kinds
// PANIC does not set off, are unaffected.
TEST(AlertPolicy, PanicRaisesNothingAndQuietsTheClosesItSetsOff) {
    struct Case {
        const char* name;
        AlertKind kind;
        long long after_panic_ms;
        const char* source;
        AlertOutcome outcome;
    };
    const Case cases[] = {
        {"partner close at once", AlertKind::partner_close, 0, "t_a", AlertOutcome::excluded},
        {"partner close 59.999 s on", AlertKind::partner_close, 59999, "t_a",
         AlertOutcome::excluded},
        {"partner close 60 s on", AlertKind::partner_close, 60000, "t_a", AlertOutcome::shown},
        {"partner close 60.001 s on", AlertKind::partner_close, 60001, "t_a", AlertOutcome::shown},
        {"watchdog", AlertKind::watchdog, 10000, "t_a", AlertOutcome::excluded},
        {"close tried again", AlertKind::close_failing, 10000, "t_a", AlertOutcome::excluded},
        {"another card's partner close", AlertKind::partner_close, 0, "t_b", AlertOutcome::shown},
        // What PANIC does not cause is told as ever.
        {"emergency", AlertKind::emergency, 1000, "t_a", AlertOutcome::shown},
        {"daily stop", AlertKind::daily_stop, 1000, "t_a", AlertOutcome::shown},
        {"offline", AlertKind::offline, 1000, "t_a", AlertOutcome::shown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AlertPolicy p;
        EXPECT_EQ(p.decide(event(AlertKind::panic, 0, "t_a", "PANIC...")).outcome,
                  AlertOutcome::excluded);
        EXPECT_EQ(p.decide(event(c.kind, c.after_panic_ms, c.source)).outcome, c.outcome);
    }
    // PANIC itself never shows, however often, muted or not.
    AlertPolicy p;
    // The PANICs are 70 s apart, more than a minute, so folding cannot be what keeps them hidden.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(p.decide(event(AlertKind::panic, i * 70000)).outcome, AlertOutcome::excluded);
}

// panic_all quiets the kinds PANIC sets off, on every card, for one minute from the given time.
// lone_leg is not among them and shows at once.
TEST(AlertPolicy, PanicAllQuietsEveryCardForAMinute) {
    const struct {
        long long ms;
        AlertOutcome outcome;
    } cases[] = {{0, AlertOutcome::excluded},
                 {59999, AlertOutcome::excluded},
                 {60000, AlertOutcome::shown},
                 {60001, AlertOutcome::shown}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        AlertPolicy p;
        // The time is passed in here; the center's panic_all takes none.
        p.panic_all(at(0));
        EXPECT_EQ(p.decide(event(AlertKind::partner_close, c.ms, "t_a")).outcome, c.outcome);
        EXPECT_EQ(p.decide(event(AlertKind::watchdog, c.ms, "t_b")).outcome, c.outcome);
        EXPECT_EQ(p.decide(event(AlertKind::lone_leg, c.ms, "t_c")).outcome, AlertOutcome::shown);
    }
}

// Each row: a card's cycle reports (ms after the first, prop answered, hedge answered, positions
// open) and whether the last one raises the offline alert.
TEST(AlertPolicy, ATerminalSilentForMoreThanAMinuteWithPositionsOpenIsAnAlert) {
    struct Step {
        long long ms;
        bool prop, hedge, positions;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool alert;
        const char* body;
    };
    // Silence is counted from the first silent cycle, and alerts only past 60000 ms. An answer at
    // 30000 restarts the count at 33000: 93000 − 33000 = 60000 stays quiet, while 93001 alerts.
    // After a clock set back to −30000, 30001 is 60001 on and alerts. Positions seen only at 64000
    // still alert then, because the silence began at 0.
    const Case cases[] = {
        {"silent 59.999 s", {{0, false, true, true}, {59999, false, true, true}}, false, ""},
        {"silent exactly 60 s", {{0, false, true, true}, {60000, false, true, true}}, false, ""},
        {"silent 60.001 s",
         {{0, false, true, true}, {60001, false, true, true}},
         true,
         "PROP non risponde da oltre un minuto con posizioni aperte"},
        {"hedge silent 60.001 s",
         {{0, true, false, true}, {60001, true, false, true}},
         true,
         "HEDGE non risponde da oltre un minuto con posizioni aperte"},
        {"both silent",
         {{0, false, false, true}, {60001, false, false, true}},
         true,
         "PROP e HEDGE non rispondono da oltre un minuto con posizioni aperte"},
        {"no positions open", {{0, false, true, false}, {120000, false, true, false}}, false, ""},
        {"positions seen open only after the minute",
         {{0, false, true, false}, {61000, false, true, false}, {64000, false, true, true}},
         true,
         "PROP non risponde da oltre un minuto con posizioni aperte"},
        {"an answer in between starts the count again",
         {{0, false, true, true},
          {30000, true, true, true},
          {33000, false, true, true},
          {93000, false, true, true}},
         false,
         ""},
        {"counted from the first silent cycle after the answer",
         {{0, false, true, true},
          {30000, true, true, true},
          {33000, false, true, true},
          {93001, false, true, true}},
         true,
         "PROP non risponde da oltre un minuto con posizioni aperte"},
        {"told once per silence",
         {{0, false, true, true}, {60001, false, true, true}, {180000, false, true, true}},
         false,
         ""},
        {"a new silence is told again",
         {{0, false, true, true},
          {60001, false, true, true},
          {63000, true, true, true},
          {66000, false, true, true},
          {126001, false, true, true}},
         true,
         "PROP non risponde da oltre un minuto con posizioni aperte"},
        {"a clock set back counts from then",
         {{0, false, true, true}, {-30000, false, true, true}, {30001, false, true, true}},
         true,
         "PROP non risponde da oltre un minuto con posizioni aperte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AlertPolicy p;
        std::vector<AlertDecision> last;
        for (const Step& s : c.steps)
            last = p.card_cycle(report(s.prop, s.hedge, s.positions), at(s.ms));
        // card_cycle returns its decisions as a list. Only the last step's list is checked, and it
        // must be empty or hold exactly one offline alert.
        ASSERT_EQ(last.size(), c.alert ? 1u : 0u);
        if (!c.alert) continue;
        EXPECT_EQ(last[0].outcome, AlertOutcome::shown);
        EXPECT_EQ(last[0].kind, AlertKind::offline);
        EXPECT_TRUE(last[0].serious);
        EXPECT_EQ(last[0].title, "FTMO — Terminale offline");
        EXPECT_EQ(last[0].body, c.body);
    }
}

// A stamp is told when it first appears and again only when it changes to another non-empty stamp.
// BRUCIATA is serious; PASSATA is not.
TEST(AlertPolicy, AStampIsToldOnceWhenItAppears) {
    AlertPolicy p;
    auto d = p.card_cycle(report(true, true, true, "PASSATA"), at(0));
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].kind, AlertKind::stamp_passed);
    EXPECT_FALSE(d[0].serious);
    EXPECT_EQ(d[0].title, "FTMO — PASSATA");
    // Drawn again every cycle, and empty on a rebuilt card's first cycle: nothing new.
    EXPECT_TRUE(p.card_cycle(report(true, true, true, "PASSATA"), at(3000)).empty());
    // An empty stamp neither alerts nor clears the stamp remembered, so PASSATA at 203000 is not
    // told again.
    EXPECT_TRUE(p.card_cycle(report(true, true, true, ""), at(200000)).empty());
    EXPECT_TRUE(p.card_cycle(report(true, true, true, "PASSATA"), at(203000)).empty());
    d = p.card_cycle(report(true, true, true, "BRUCIATA"), at(206000));
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].kind, AlertKind::stamp_burnt);
    EXPECT_TRUE(d[0].serious);
    EXPECT_EQ(d[0].outcome, AlertOutcome::shown);
}

// "a" is shown and "b" folded. The long text at 60000 is then cut to BODY_CHARS characters, each
// "è" being two bytes in UTF-8, so no character is split. "…" and the fold count are added after
// the cut.
TEST(AlertPolicy, ALongTextIsCutAtACharacterWithTheFoldedCountKept) {
    AlertPolicy p;
    std::string text;
    for (int i = 0; i < 250; ++i) text += "è";
    p.decide(event(AlertKind::server_message, 0, "server", "a"));
    p.decide(event(AlertKind::server_message, 1, "server", "b"));
    const AlertDecision d = p.decide(event(AlertKind::server_message, 60000, "server", text));
    std::string expected;
    for (std::size_t i = 0; i < AlertPolicy::BODY_CHARS; ++i) expected += "è";
    EXPECT_EQ(d.body, expected + "… (+1 simile)");
}

// ----- the center ----------------------------------------------------------------------------

class Center : public ::testing::Test {
  protected:
    // Installs a logger writing under the temp dir and stamped by the fake clock, so log lines can
    // be read back. The deliver callback collects every shown decision.
    void SetUp() override {
        logger = std::make_shared<Logger>(dir / "logs", clock);
        install_logger(logger);
        center.set_deliver([this](const AlertDecision& d) { shown.push_back(d); });
    }
    // Uninstalls the logger so nothing logs into this fixture's logger after the test.
    void TearDown() override { install_logger(nullptr); }
    // Flushes first so buffered records are in the file when it is read.
    std::string log_text() {
        logger->flush();
        return test::read_text(logger->current_file());
    }

    test::TempDir dir;
    test::FakeClock clock{1741435200};
    std::shared_ptr<Logger> logger;
    std::vector<bool> remembered;
    // Declared after clock and remembered, which it uses, because members are built in declaration
    // order. It starts unmuted, and each mute change is recorded for the mute test.
    AlertCenter center{clock, false, [this](bool m) { remembered.push_back(m); }};
    std::vector<AlertDecision> shown;
};

// card_cycle tells the center the firm of "t_a". card_message carries only the source, and gets
// the "FTMO" title from that earlier report. The gold progress line is no alert.
TEST_F(Center, ACardLineBecomesAnAlertNamedAfterItsFirmAndIsLogged) {
    center.card_cycle({"t_a", "FTMO", true, true, true, ""});
    center.card_message("t_a", {"Esecuzione BUY...", Tone::gold});
    EXPECT_TRUE(shown.empty());
    center.card_message("t_a", {"⚠ WATCHDOG: HEDGE orfana - forzo chiusura PROP", Tone::red});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "FTMO — Watchdog: gamba orfana");
    EXPECT_TRUE(shown[0].serious);
    // Times come from the injected clock: 59.999 s later folds, a minute later shows the count.
    clock.advance(milliseconds(59999));
    center.card_message("t_a", {"⚠ WATCHDOG: HEDGE orfana - forzo chiusura PROP", Tone::red});
    EXPECT_EQ(shown.size(), 1u);
    clock.advance(milliseconds(1));
    center.card_message("t_a", {"⚠ WATCHDOG: HEDGE orfana - forzo chiusura PROP", Tone::red});
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].body, "⚠ WATCHDOG: HEDGE orfana - forzo chiusura PROP (+1 simile)");
    const std::string log = log_text();
    // A shown alert is logged as a WARNING in the form "AVVISO | title | body".
    EXPECT_NE(log.find("WARNING | AVVISO | FTMO — Watchdog: gamba orfana | ⚠ WATCHDOG: HEDGE "
                       "orfana - forzo chiusura PROP\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("(+1 simile)"), std::string::npos);
}

// The PANIC lines and the partner close they set off on t_a are excluded, and panic_all quiets
// t_b's. Unlike muted alerts, excluded ones write no "AVVISO" line.
TEST_F(Center, PanicOnTheCardAndPanicAllRaiseNothing) {
    center.card_message("t_a", {"PANIC...", Tone::red});
    center.card_message("t_a", {"HEDGE chiusa - chiudo PROP...", Tone::gold});
    center.card_message("t_a", {"⚠ PANIC: PROP ancora aperta — riprovo", Tone::red});
    center.panic_all();
    center.card_message("t_b", {"PROP chiusa - chiudo HEDGE...", Tone::gold});
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(log_text().find("AVVISO"), std::string::npos);
}

TEST_F(Center, MuteSwitchIsRememberedAndSilencesButStillLogs) {
    EXPECT_FALSE(center.muted());
    center.set_muted(true);
    // The callback fires only when the value changes.
    center.set_muted(true);  // no change: not remembered twice
    EXPECT_EQ(remembered, std::vector<bool>{true});
    // No card_cycle named t_a's firm here, so the title falls back to "Scheda".
    center.card_message("t_a", {"🚨 EMERGENZA: PROP NON CHIUSA! Chiudere manualmente!", Tone::red});
    EXPECT_TRUE(shown.empty());
    EXPECT_NE(log_text().find("AVVISO (silenziato) | Scheda — EMERGENZA"), std::string::npos);
    center.set_muted(false);
    EXPECT_EQ(remembered, (std::vector<bool>{true, false}));
    // A count of 3 gives a summary with the latest text, while a count of 1 gives the text alone.
    // Zero shows nothing. The 60 s advance puts the second call outside the first's window.
    center.server_messages(3, "Ciao dal server");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].body, "3 nuovi messaggi. L'ultimo: Ciao dal server");
    clock.advance(milliseconds(60000));
    center.server_messages(1, "Un altro");
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].body, "Un altro");
    center.server_messages(0, "");
    EXPECT_EQ(shown.size(), 2u);
    // Started muted, as the settings file says.
    AlertCenter muted_center(clock, true);
    EXPECT_TRUE(muted_center.muted());
}

// The silence is measured by the injected clock. Exactly 60000 ms stays quiet, and one more
// millisecond raises the offline alert.
TEST_F(Center, OfflineAlertAfterAMinuteByTheInjectedClock) {
    center.card_cycle({"t_a", "FTMO", false, true, true, ""});
    clock.advance(milliseconds(60000));
    center.card_cycle({"t_a", "FTMO", false, true, true, ""});
    EXPECT_TRUE(shown.empty());
    clock.advance(milliseconds(1));
    center.card_cycle({"t_a", "FTMO", false, true, true, ""});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, AlertKind::offline);
}

}  // namespace
