/*
 * Looks up the qtbase catalogue for Brazilian Portuguese in Qt's translations directory and
 * installs it; Qt keeps only a pointer, so `translator` must outlive its use.
 */
#include "app/ui/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>

namespace halvex {

bool loadQtTranslations(QTranslator& translator) {
    if (!translator.load(QLocale(QLocale::Portuguese, QLocale::Brazil), "qtbase", "_",
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        return false;
    }
    return QCoreApplication::installTranslator(&translator);
}

}  // namespace halvex
