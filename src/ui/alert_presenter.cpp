#include "ui/alert_presenter.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "core/palette.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace korvel::ui {

using palette::Role;
using theme::Weight;

namespace {

constexpr int NOTICE_WIDTH_PX = 340;
constexpr int NOTICE_MARGIN_PX = 24;
constexpr int NOTICE_MS = 10000;
constexpr int SERIOUS_NOTICE_MS = 20000;
constexpr int TRAY_MS = 10000;

// The window's icon, or a drawn "K" where the program has none (a tray icon must have one).
QIcon tray_icon(const QWidget* window) {
    if (window && !window->windowIcon().isNull()) return window->windowIcon();
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(theme::colour(Role::warning));
    p.setPen(Qt::NoPen);
    p.drawEllipse(1, 1, 30, 30);
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(20);
    p.setFont(f);
    p.setPen(theme::colour(Role::background));
    p.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("K"));
    return QIcon(pixmap);
}

}  // namespace

AlertPresenter::AlertPresenter(QWidget* window, std::shared_ptr<card::AlertCenter> center,
                               Options options)
    : QObject(window), window_(window), center_(std::move(center)), options_(std::move(options)) {
    post_ = PostTarget::create(this);

    mute_ = new QAction(QStringLiteral("🔕 Silenzia avvisi desktop"), this);
    mute_->setObjectName(QStringLiteral("act_mute_alerts"));
    mute_->setCheckable(true);
    mute_->setChecked(center_->muted());
    connect(mute_, &QAction::toggled, this, [this](bool on) { center_->set_muted(on); });

    if (options_.route == Route::automatic && QSystemTrayIcon::isSystemTrayAvailable() &&
        QSystemTrayIcon::supportsMessages()) {
        tray_ = new QSystemTrayIcon(tray_icon(window), this);
        tray_->setToolTip(QStringLiteral("Korvel"));
        tray_menu_ = new QMenu(window);
        tray_menu_->addAction(mute_);
        tray_->setContextMenu(tray_menu_);
        const auto bring_up = [this] {
            if (!window_) return;
            window_->showNormal();
            window_->raise();
            window_->activateWindow();
        };
        connect(tray_, &QSystemTrayIcon::messageClicked, this, bring_up);
        connect(tray_, &QSystemTrayIcon::activated, this,
                [bring_up](QSystemTrayIcon::ActivationReason why) {
                    if (why == QSystemTrayIcon::Trigger) bring_up();
                });
        tray_->show();
    }
    if (window) window->installEventFilter(this);

    // The center calls from the card's threads; `this` is named only inside the posted task,
    // which runs only while the presenter lives.
    auto post = post_;
    center_->set_deliver([post, this](const card::AlertDecision& alert) {
        post->post([this, alert] { present(alert); });
    });
}

AlertPresenter::~AlertPresenter() {
    post_->detach();
    center_->set_deliver(nullptr);
}

void AlertPresenter::present(const card::AlertDecision& alert) {
    // Muted between the decision and now: the log has it, the desktop does not.
    if (alert.outcome != card::AlertOutcome::shown || center_->muted()) return;
    if (tray_) {
        tray_->showMessage(qs(alert.title), qs(alert.body),
                           alert.serious ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information,
                           TRAY_MS);
    } else {
        show_notice(alert);
    }
    if (alert.serious) {
        if (options_.sound)
            options_.sound();
        else
            QApplication::beep();
    }
}

void AlertPresenter::show_notice(const card::AlertDecision& alert) {
    if (!window_) return;
    if (!notice_) {
        // Floating over the window, outside every layout: nothing specified moves for it.
        notice_ = new RoundedFrame(theme::colour(Role::surface), 10, window_);
        notice_->setObjectName(QStringLiteral("alertNotice"));
        notice_->setBorderWidth(2);
        notice_->setFixedWidth(NOTICE_WIDTH_PX);
        auto* l = new QVBoxLayout(notice_);
        l->setContentsMargins(12, 8, 12, 10);
        l->setSpacing(4);
        notice_title_ =
            make_label(QString(), 12, Weight::bold, theme::colour(Role::warning), notice_);
        notice_title_->setObjectName(QStringLiteral("lbl_alert_title"));
        notice_title_->setWordWrap(true);
        l->addWidget(notice_title_);
        notice_body_ =
            make_label(QString(), 11, Weight::normal, theme::colour(Role::plain), notice_);
        notice_body_->setObjectName(QStringLiteral("lbl_alert_body"));
        notice_body_->setWordWrap(true);
        l->addWidget(notice_body_);
        notice_->setToolTip(QStringLiteral("Clic per chiudere"));
        notice_->installEventFilter(this);
        notice_timer_ = new QTimer(this);
        notice_timer_->setSingleShot(true);
        connect(notice_timer_, &QTimer::timeout, notice_, &QWidget::hide);
    }
    const QColor tone = theme::colour(alert.serious ? Role::loss : Role::warning);
    notice_->setBorderColour(tone);
    set_text_colour(notice_title_, tone);
    notice_title_->setText(qs(alert.title));
    notice_body_->setText(qs(alert.body));
    place_notice();
    notice_->show();
    notice_->raise();
    notice_timer_->start(alert.serious ? SERIOUS_NOTICE_MS : NOTICE_MS);
}

void AlertPresenter::place_notice() {
    if (!notice_ || !window_) return;
    notice_->adjustSize();
    notice_->move(std::max(0, window_->width() - notice_->width() - NOTICE_MARGIN_PX),
                  std::max(0, window_->height() - notice_->height() - NOTICE_MARGIN_PX));
}

bool AlertPresenter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Resize && notice_ && notice_->isVisible())
        place_notice();
    if (watched == notice_ && event->type() == QEvent::MouseButtonPress) {
        notice_->hide();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace korvel::ui
