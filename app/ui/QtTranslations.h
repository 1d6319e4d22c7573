#pragma once

#include <QTranslator>

namespace halvex {

// Qt's own texts (standard buttons, the file chooser) in Brazilian Portuguese, the language of the
// application's texts; installs `translator` on the application. False when Qt's translations are not
// installed (package qt6-translations-l10n), which leaves them in English.
bool loadQtTranslations(QTranslator& translator);

}  // namespace halvex
