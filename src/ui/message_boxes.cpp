#include "ui/message_boxes.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include "ui/theme.h"

namespace korvel::ui {

namespace {

// UI-thread only, like every box.
std::optional<MessageBoxes::Answer> g_next_answer;
// The texts a notice box shows, one per thing it tells (see tell()).
constexpr const char* ENTRIES = "korvel_entries";
std::vector<BoxRecord> g_history;
// The boxes on screen: a box like one already open is not stacked over it (see find_open).
std::vector<QPointer<QMessageBox>> g_open;

// An open box that says the same: for a question the same title and text (the same question
// asked again while it waits), for a notice the same title (a newer figure for the same
// warning takes the place of the older one).
QMessageBox* find_open(const QString& title, const QString& text, bool question) {
    std::erase_if(g_open, [](const QPointer<QMessageBox>& b) { return b.isNull(); });
    for (const auto& b : g_open) {
        // A box answered a moment ago is hidden and waits to be deleted: it no longer counts.
        if (!b->isVisible() || b->windowTitle() != title) continue;
        const bool is_question = b->icon() == QMessageBox::Question;
        if (question != is_question) continue;
        if (question && b->text() != text) continue;
        return b.data();
    }
    return nullptr;
}

std::optional<MessageBoxes::Answer> take_next_answer() {
    auto a = g_next_answer;
    g_next_answer.reset();
    return a;
}

QMessageBox* make_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                      const QString& text) {
    auto* box = new QMessageBox(icon, title, text, QMessageBox::NoButton, parent);
    box->setObjectName(QStringLiteral("messageBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Never modal: the cards' PANIC and PANIC ALL stay within reach while a box waits.
    box->setWindowModality(Qt::NonModal);
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    g_open.emplace_back(box);
    // Texts are shown as given: runs of blanks and any '<' stay, never read as markup.
    box->setTextFormat(Qt::PlainText);
    box->setFont(theme::font(13));
    return box;
}

void style_button(QPushButton* b) {
    b->setFont(theme::font(12, theme::Weight::bold));
    b->setMinimumSize(80, 30);
    theme::set_look(b, theme::Look::neutral);
}

QMessageBox::Icon icon_of(BoxKind kind) {
    switch (kind) {
        case BoxKind::warning:
            return QMessageBox::Warning;
        case BoxKind::error:
            return QMessageBox::Critical;
        case BoxKind::question:
            return QMessageBox::Question;
        case BoxKind::information:
            break;
    }
    return QMessageBox::Information;
}

}  // namespace

void MessageBoxes::ask(QWidget* parent, const QString& title, const QString& text,
                       std::function<void(bool)> done, Default def) {
    g_history.push_back({BoxKind::question, title, text});
    if (auto a = take_next_answer()) {
        if (done) done(*a == Answer::yes);
        return;
    }
    if (QMessageBox* open = find_open(title, text, true)) {
        // The same question is already waiting for its answer: it is not asked twice.
        open->raise();
        if (done) done(false);
        return;
    }
    QMessageBox* box = make_box(parent, QMessageBox::Question, title, text);
    QPushButton* yes = box->addButton(QStringLiteral("Sì"), QMessageBox::YesRole);
    QPushButton* no = box->addButton(QStringLiteral("No"), QMessageBox::NoRole);
    style_button(yes);
    style_button(no);
    box->setDefaultButton(def == Default::no ? no : yes);
    box->setEscapeButton(no);
    // finished fires once for a button, Escape or the frame's close button alike.
    QObject::connect(box, &QMessageBox::finished, box, [box, yes, done = std::move(done)](int) {
        if (done) done(box->clickedButton() == yes);
    });
    box->show();
}

void MessageBoxes::tell(QWidget* parent, BoxKind kind, const QString& title, const QString& text,
                        std::function<void()> closed) {
    g_history.push_back({kind, title, text});
    if (take_next_answer()) {
        if (closed) closed();
        return;
    }
    if (QMessageBox* open = find_open(title, text, false)) {
        // One box per title, nothing lost: a text about the same thing (the same first line: the
        // same card's newer figure) takes the place of its older one, any other text is added
        // under the ones shown.
        QStringList entries = open->property(ENTRIES).toStringList();
        if (entries.isEmpty()) entries << open->text();
        const QString first_line = text.section(QLatin1Char('\n'), 0, 0);
        bool replaced = false;
        for (QString& e : entries)
            if (e.section(QLatin1Char('\n'), 0, 0) == first_line) {
                e = text;
                replaced = true;
            }
        if (!replaced) entries << text;
        open->setProperty(ENTRIES, entries);
        open->setText(entries.join(QStringLiteral("\n\n────────────\n\n")));
        open->raise();
        if (closed) closed();
        return;
    }
    QMessageBox* box = make_box(parent, icon_of(kind), title, text);
    QPushButton* ok = box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    style_button(ok);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    QObject::connect(box, &QMessageBox::finished, box, [closed = std::move(closed)](int) {
        if (closed) closed();
    });
    box->show();
}

void MessageBoxes::set_next_answer(Answer answer) {
    g_next_answer = answer;
}

const std::vector<BoxRecord>& MessageBoxes::history() {
    return g_history;
}

void MessageBoxes::clear_history() {
    g_history.clear();
    g_next_answer.reset();
}

}  // namespace korvel::ui
