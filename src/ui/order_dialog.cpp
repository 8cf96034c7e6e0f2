#include "ui/order_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/widgets.h"

namespace korvel::ui {

using theme::Weight;

OrderConfirmDialog* OrderConfirmDialog::open_for(QWidget* parent,
                                                 const card::OrderConfirmation& figures,
                                                 std::function<void(bool)> answer) {
    auto* d = new OrderConfirmDialog(parent, figures, std::move(answer));
    d->show();
    d->raise();
    d->activateWindow();
    return d;
}

OrderConfirmDialog::OrderConfirmDialog(QWidget* parent, const card::OrderConfirmation& figures,
                                       std::function<void(bool)> answer)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint), answer_(std::move(answer)) {
    setObjectName(QStringLiteral("orderConfirmDialog"));
    setAttribute(Qt::WA_DeleteOnClose);
    // Not modal: PANIC and PANIC ALL stay within reach while the order waits for its answer.
    setWindowModality(Qt::NonModal);
    setWindowTitle(QStringLiteral("Conferma Ordine"));
    // 400 wide; as tall as its rows and warnings need, 410 at least (set at the end).
    setFixedWidth(400);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, theme::hex(theme::extra::DIALOG_BG));
    setPalette(pal);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(20, 16, 20, 18);
    root->setSpacing(4);

    auto* heading = make_label(qs(figures.heading), 15, Weight::bold,
                               theme::colour(figures.heading_tone), this);
    heading->setObjectName(QStringLiteral("heading"));
    heading->setAlignment(Qt::AlignCenter);
    root->addWidget(heading);
    if (!figures.notice.empty()) {
        auto* notice = make_label(qs(figures.notice), 11, Weight::bold,
                                  theme::colour(palette::Role::loss), this);
        notice->setObjectName(QStringLiteral("notice"));
        notice->setWordWrap(true);
        notice->setAlignment(Qt::AlignCenter);
        root->addWidget(notice);
    }
    auto* firm =
        make_label(qs(figures.firm), 11, Weight::normal, theme::colour(palette::Role::muted), this);
    firm->setAlignment(Qt::AlignCenter);
    root->addWidget(firm);
    // Both legs' SL:TP: with the automatic ratio capped at the target they differ.
    const QString ratio_text = figures.hedge_ratio_text.empty()
                                   ? QStringLiteral("Ratio: ") + qs(figures.ratio_text)
                                   : QStringLiteral("Ratio SL:TP — PROP %1 · HEDGE %2")
                                         .arg(qs(figures.ratio_text), qs(figures.hedge_ratio_text));
    auto* ratio =
        make_label(ratio_text, 11, Weight::bold, theme::colour(palette::Role::warning), this);
    ratio->setObjectName(QStringLiteral("ratio"));
    ratio->setAlignment(Qt::AlignCenter);
    root->addWidget(ratio);
    root->addSpacing(10);

    auto* panel = new RoundedFrame(theme::hex(theme::extra::DIALOG_PANEL), 10, this);
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(18, 12, 18, 12);
    grid->setVerticalSpacing(10);
    int row = 0;
    for (const auto& r : figures.rows) {
        auto* label =
            make_label(qs(r.label), 10, Weight::normal, theme::colour(palette::Role::muted), panel);
        auto* value = make_label(qs(r.value), 10, Weight::bold, theme::colour(r.tone), panel);
        value->setObjectName(QStringLiteral("value%1").arg(row));
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(label, row, 0);
        grid->addWidget(value, row, 1);
        ++row;
    }
    root->addWidget(panel);
    // Stops beyond what an account can bear: said in red, the operator decides.
    for (std::size_t i = 0; i < figures.warnings.size(); ++i) {
        auto* w = make_label(qs(figures.warnings[i]), 10, Weight::bold,
                             theme::colour(palette::Role::loss), this);
        w->setObjectName(QStringLiteral("warning%1").arg(i));
        w->setWordWrap(true);
        root->addSpacing(6);
        root->addWidget(w);
    }
    root->addStretch(1);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(10);
    confirm_ =
        make_button(QStringLiteral("✅ CONFERMA"), theme::Look::buy, 12, Weight::bold, 0, 40, this);
    confirm_->setObjectName(QStringLiteral("confirmButton"));
    cancel_ =
        make_button(QStringLiteral("✕ ANNULLA"), theme::Look::sell, 12, Weight::bold, 0, 40, this);
    cancel_->setObjectName(QStringLiteral("cancelButton"));
    buttons->addWidget(confirm_, 1);
    buttons->addWidget(cancel_, 1);
    root->addLayout(buttons);

    setFixedHeight(std::max(410, root->sizeHint().height()));

    // The keyboard starts on the safe answer: Space on an unread dialog cancels, never confirms.
    cancel_->setFocus(Qt::OtherFocusReason);

    connect(confirm_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    // Escape and the frame's close button both end in reject().
    connect(this, &QDialog::finished, this,
            [this](int result) { deliver(result == QDialog::Accepted); });
}

void OrderConfirmDialog::deliver(bool confirmed) {
    auto answer = std::move(answer_);
    answer_ = nullptr;
    if (answer) answer(confirmed);
}

}  // namespace korvel::ui
