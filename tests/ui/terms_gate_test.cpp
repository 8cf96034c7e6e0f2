// The terms gate of start-up, driven through the real terms window as the operator would.
#include <gtest/gtest.h>
#include <QPushButton>
#include <QTimer>

#include "app/terms_gate.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "ui/message_boxes.h"
#include "ui/terms_window.h"
#include "ui/widget_test_util.h"
#include "ui/widgets.h"

namespace korvel::app {
namespace {

using ui::MessageBoxes;

class TermsGate : public ::testing::Test {
  protected:
    TermsGate() { MessageBoxes::clear_history(); }
    ~TermsGate() override { MessageBoxes::clear_history(); }

    // Runs `act` on the terms window once it is up; a window still open after 3 s is closed,
    // so a broken gate fails instead of hanging.
    void when_shown(std::function<void(ui::TermsWindow&)> act) {
        QObject* ctx = &timers_;
        auto attempt = std::make_shared<std::function<void(int)>>();
        // Only the pending timer holds the retry strongly, so nothing is left behind.
        *attempt = [act, ctx, self = std::weak_ptr<std::function<void(int)>>(attempt)](int tries) {
            auto* w = test::find_top_level<ui::TermsWindow>(QStringLiteral("termsWindow"));
            if (w) {
                act(*w);
                return;
            }
            if (auto again = self.lock(); again && tries < 300)
                QTimer::singleShot(10, ctx, [again, tries] { (*again)(tries + 1); });
        };
        QTimer::singleShot(0, ctx, [attempt] { (*attempt)(0); });
        QTimer::singleShot(3000, ctx, [] {
            if (auto* w = test::find_top_level<ui::TermsWindow>(QStringLiteral("termsWindow")))
                w->close();
        });
    }

    QObject timers_;  // the context of this test's timers: they end with the test
    korvel::test::TempDir dir_;
    korvel::test::FakeClock clock_;
    Settings settings_{dir_.path() / "settings.json", clock_};
    int sleep_allowed_ = 0;
    std::function<void()> allow_sleep_ = [this] { ++sleep_allowed_; };
};

TEST_F(TermsGate, RefusingAfterTickingStoresNothingAndWithdrawsTheSleepRequest) {
    when_shown([](ui::TermsWindow& w) {
        w.check_box()->click();
        w.refuse_button()->click();
    });
    EXPECT_EQ(run_terms_gate(settings_, allow_sleep_), TermsOutcome::refused);
    EXPECT_EQ(sleep_allowed_, 1);
    EXPECT_FALSE(settings_.terms_accepted());
    EXPECT_FALSE(Settings(dir_.path() / "settings.json", clock_).terms_accepted());
}

TEST_F(TermsGate, ClosingTheWindowRefuses) {
    when_shown([](ui::TermsWindow& w) { w.close(); });
    EXPECT_EQ(run_terms_gate(settings_, allow_sleep_), TermsOutcome::refused);
    EXPECT_EQ(sleep_allowed_, 1);
    EXPECT_FALSE(settings_.terms_accepted());
}

TEST_F(TermsGate, AcceptWarnsUntilTickedThenStoresTheFlagForLaterStarts) {
    bool stayed_open = false;
    when_shown([&](ui::TermsWindow& w) {
        MessageBoxes::set_next_answer(MessageBoxes::Answer::ok);
        w.accept_button()->click();
        stayed_open = w.isVisible();
        w.check_box()->click();
        w.accept_button()->click();
    });
    EXPECT_EQ(run_terms_gate(settings_, allow_sleep_), TermsOutcome::accepted);
    EXPECT_TRUE(stayed_open);
    ASSERT_EQ(MessageBoxes::history().size(), 1u);
    EXPECT_EQ(MessageBoxes::history()[0].title, QStringLiteral("Attenzione"));
    EXPECT_EQ(sleep_allowed_, 0);
    EXPECT_TRUE(Settings(dir_.path() / "settings.json", clock_).terms_accepted());

    // A later start goes straight on: no window is shown.
    bool shown = false;
    when_shown([&](ui::TermsWindow& w) {
        shown = true;
        w.close();
    });
    EXPECT_EQ(run_terms_gate(settings_, allow_sleep_), TermsOutcome::accepted);
    QTest::qWait(50);
    EXPECT_FALSE(shown);
}

}  // namespace
}  // namespace korvel::app
