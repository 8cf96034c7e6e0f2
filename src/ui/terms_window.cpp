#include "ui/terms_window.h"

#include <QFile>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>

#include "core/paths.h"
#include "ui/message_boxes.h"
#include "ui/widgets.h"

namespace korvel::ui {

using palette::Role;
using theme::Weight;

QString terms_text(const QString& support_email) {
    QStringList parts;
    parts
        << QStringLiteral("CONTRATTO DI LICENZA E TERMINI D'USO DEL SOFTWARE KORVEL")
        << QStringLiteral("Leggere attentamente prima di utilizzare il software.") << QString()
        << QStringLiteral("1. OGGETTO")
        << QStringLiteral(
               "KORVEL è uno strumento tecnico per l'automazione di operazioni sulle piattaforme "
               "di "
               "trading. Il software non costituisce consulenza finanziaria, gestione patrimoniale "
               "né "
               "servizio di investimento di alcun tipo.")
        << QString() << QStringLiteral("2. LIMITAZIONI DI RESPONSABILITÀ")
        << QStringLiteral(
               "Il software è fornito \"così com'è\", senza garanzie di alcun tipo, espresse o "
               "implicite. "
               "L'autore non risponde di perdite finanziarie, dirette o indirette, derivanti dal "
               "suo uso. "
               "Il trading comporta un rischio significativo di perdita del capitale investito.")
        << QString() << QStringLiteral("3. DISCLAIMER FINANZIARIO")
        << QStringLiteral(
               "I risultati passati non sono indicativi di risultati futuri. L'utente prende ogni "
               "decisione operativa in piena autonomia e sotto la propria responsabilità. Il "
               "software "
               "non gestisce fondi per conto di terzi.")
        << QString() << QStringLiteral("4. PROPRIETÀ INTELLETTUALE")
        << QStringLiteral(
               "Il software è protetto dalle leggi sul diritto d'autore. Sono vietate la copia, la "
               "distribuzione, la modifica e il reverse engineering, in tutto o in parte.")
        << QString() << QStringLiteral("5. CONDIZIONI D'USO")
        << QStringLiteral(
               "La licenza è personale e non trasferibile. È vietato rivendere il software o "
               "concedere "
               "a terzi qualsiasi diritto su di esso.")
        << QString() << QStringLiteral("6. PRIVACY")
        << QStringLiteral("Nessun dato finanziario dell'utente viene ceduto a terzi.") << QString()
        << QStringLiteral("7. LEGGE APPLICABILE")
        << QStringLiteral("Il presente contratto è regolato dalla legge italiana.") << QString()
        << QStringLiteral(
               "Cliccando \"ACCETTO\" l'utente dichiara di aver letto, compreso e accettato "
               "integralmente i presenti Termini e Condizioni.")
        << QString()
        << QStringLiteral("Supporto: ") + (support_email.trimmed().isEmpty()
                                               ? QStringLiteral("non configurato")
                                               : support_email);
    return parts.join(QLatin1Char('\n'));
}

TermsWindow::TermsWindow(const QString& support_email, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("termsWindow"));
    const auto icon = executable_dir() / "korvel.ico";
    if (QFile::exists(qpath(icon))) setWindowIcon(QIcon(qpath(icon)));
    setWindowTitle(QStringLiteral("Korvel - Termini e Condizioni"));
    setFixedSize(600, 580);
    setWindowModality(Qt::ApplicationModal);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, theme::colour(Role::background));
    setPalette(pal);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 20, 0, 0);
    root->setSpacing(0);

    auto* title = make_label(QStringLiteral("🎯 KORVEL"), 18, Weight::bold,
                             theme::colour(Role::warning), this);
    title->setAlignment(Qt::AlignCenter);
    root->addWidget(title);
    root->addSpacing(2);
    auto* sub = make_label(QStringLiteral("TERMINI E CONDIZIONI D'USO"), 11, Weight::normal,
                           theme::colour(Role::hedge), this);
    sub->setAlignment(Qt::AlignCenter);
    root->addWidget(sub);
    root->addSpacing(12);

    auto* frame_holder = new QHBoxLayout();
    frame_holder->setContentsMargins(24, 0, 24, 10);
    auto* frame = new RoundedFrame(theme::colour(Role::surface), 10, this);
    frame->setBorderColour(theme::colour(Role::border));
    frame->setBorderWidth(1);
    auto* fl = new QVBoxLayout(frame);
    fl->setContentsMargins(8, 8, 8, 8);
    auto* text = new QTextEdit(frame);
    text->setObjectName(QStringLiteral("termsText"));
    text->setFont(theme::font(10));
    text->setWordWrapMode(QTextOption::WordWrap);
    text->setPlainText(terms_text(support_email));
    text->setReadOnly(true);
    text->setFrameShape(QFrame::NoFrame);
    fl->addWidget(text);
    frame_holder->addWidget(frame);
    root->addLayout(frame_holder, 1);

    root->addSpacing(4);
    check_ = new TickBox(QStringLiteral("Ho letto e accetto i Termini e Condizioni d'uso"), this);
    check_->setObjectName(QStringLiteral("termsCheck"));
    check_->setFont(theme::font(11));
    auto* check_row = new QHBoxLayout();
    check_row->addStretch(1);
    check_row->addWidget(check_);
    check_row->addStretch(1);
    root->addLayout(check_row);
    root->addSpacing(10);

    // Each button keeps 8 px around it, inside a row with 20 px below.
    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 8, 0, 8 + 20);
    buttons->setSpacing(16);
    buttons->addStretch(1);
    refuse_ = make_button(QStringLiteral("RIFIUTA"), theme::Look::refuse, 12, Weight::bold, 140, 40,
                          this);
    refuse_->setObjectName(QStringLiteral("refuseButton"));
    accept_ = make_button(QStringLiteral("✓  ACCETTO"), theme::Look::buy, 13, Weight::bold, 180, 40,
                          this);
    accept_->setObjectName(QStringLiteral("acceptButton"));
    buttons->addWidget(refuse_);
    buttons->addWidget(accept_);
    buttons->addStretch(1);
    root->addLayout(buttons);

    connect(refuse_, &QPushButton::clicked, this, &QDialog::reject);
    connect(accept_, &QPushButton::clicked, this, &TermsWindow::accetta);
}

void TermsWindow::keyPressEvent(QKeyEvent* event) {
    // Escape would reject the dialog; only "RIFIUTA" and the window's close button refuse.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TermsWindow::accetta() {
    if (!check_->isChecked()) {
        MessageBoxes::tell(
            this, BoxKind::warning, QStringLiteral("Attenzione"),
            QStringLiteral("Devi spuntare la casella per accettare i Termini e Condizioni."));
        return;
    }
    accepted_ = true;
    accept();
}

}  // namespace korvel::ui
