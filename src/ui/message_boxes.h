#pragma once

// Message boxes with the exact titles and texts the program passes. They never block: a box is
// not modal (PANIC and PANIC ALL stay within reach while it waits, it stays over the window) and
// its answer is handed to a callback on the UI thread, so no nested event loop runs inside a
// posted task. Boxes do not stack: a question already waiting is not asked again (the second
// asker hears "no"), and a notice of a title already shown is added to that box (or, when it
// tells of the same thing, its first line the same, takes the place of the older text). Tests
// answer boxes through set_next_answer(), as an operator would, and read what was shown from
// history().
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

namespace korvel::ui {

enum class BoxKind { information, warning, error, question };

struct BoxRecord {
    BoxKind kind = BoxKind::information;
    QString title;
    QString text;
};

class MessageBoxes {
  public:
    enum class Answer { yes, no, ok };
    // Which button Enter presses.
    enum class Default { yes, no };

    // A yes/no question ("Sì"/"No"); `done(true)` for yes. Closing the box counts as no.
    static void ask(QWidget* parent, const QString& title, const QString& text,
                    std::function<void(bool)> done, Default def = Default::yes);
    // An information, warning or error box with an OK button; `closed` runs when it closes.
    static void tell(QWidget* parent, BoxKind kind, const QString& title, const QString& text,
                     std::function<void()> closed = {});

    // The next box is not shown: it is answered at once with `answer` (OK for non-questions).
    static void set_next_answer(Answer answer);
    // Every box asked for since the last clear, newest last.
    static const std::vector<BoxRecord>& history();
    static void clear_history();
};

}  // namespace korvel::ui
