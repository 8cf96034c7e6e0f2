#pragma once

// Qt's own texts in Italian: the context menus of text fields, the file dialog and the standard
// buttons come from Qt's catalogue, not from the program.
#include <QString>
#include <QStringList>

class QCoreApplication;
class QTranslator;

namespace korvel::ui {

// Where Qt's Italian catalogue is looked for, in order: the "translations" folder beside the
// program (the Windows package ships it there), then Qt's own translations folder.
QStringList qt_translation_folders();

// Installs "qtbase_it.qm" from the first of `folders` that holds it. The translator belongs to
// `app`; null when no folder has the catalogue (Qt's texts then stay English).
QTranslator* install_qt_italian(QCoreApplication& app, const QStringList& folders);

}  // namespace korvel::ui
