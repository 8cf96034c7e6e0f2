#pragma once

// Shows the desktop alerts card::AlertCenter decides: a system notification through the tray
// icon where the desktop has a tray that takes messages (the balloon on Windows, the
// notification service on Linux), otherwise a small notice floating in the main window, which
// moves none of its controls. Serious alerts also beep. The mute switch is a checkable action
// the window puts in its top bar's context menu (and the tray icon's menu, when there is one).
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

#include "card/alerts.h"
#include "ui/ui_post.h"
#include "ui/widgets.h"

class QAction;
class QLabel;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class QWidget;

namespace korvel::ui {

enum class AlertRoute {
    automatic,  // the tray's notifications where the desktop has them, else the notice
    in_window,  // always the notice in the window
};

struct AlertOptions {
    AlertRoute route = AlertRoute::automatic;
    std::function<void()> sound;  // a serious alert's sound; null: QApplication::beep()
};

class AlertPresenter final : public QObject {
    Q_OBJECT
  public:
    using Route = AlertRoute;
    using Options = AlertOptions;

    // Shows in `window` and binds itself to `center` for as long as it lives.
    AlertPresenter(QWidget* window, std::shared_ptr<card::AlertCenter> center,
                   Options options = {});
    ~AlertPresenter() override;

    // One decided alert, on the UI thread.
    void present(const card::AlertDecision& alert);

    // "Silenzia avvisi": checked while the alerts are muted.
    QAction* mute_action() const { return mute_; }
    bool uses_tray() const { return tray_ != nullptr; }
    // The in-window notice; null until one was shown.
    QWidget* notice() const { return notice_; }
    QLabel* notice_title() const { return notice_title_; }
    QLabel* notice_body() const { return notice_body_; }

  private:
    void show_notice(const card::AlertDecision& alert);
    void place_notice();
    bool eventFilter(QObject* watched, QEvent* event) override;

    QPointer<QWidget> window_;
    std::shared_ptr<card::AlertCenter> center_;
    Options options_;
    std::shared_ptr<PostTarget> post_;
    QAction* mute_ = nullptr;
    QMenu* tray_menu_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    RoundedFrame* notice_ = nullptr;
    QLabel* notice_title_ = nullptr;
    QLabel* notice_body_ = nullptr;
    QTimer* notice_timer_ = nullptr;
};

}  // namespace korvel::ui
