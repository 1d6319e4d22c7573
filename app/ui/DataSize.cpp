/*
 * Formats byte counts in one fixed locale, whatever the system's own is.
 */
#include "app/ui/DataSize.h"

#include <QLocale>

namespace halvex {

std::string dataSizeText(std::int64_t bytes) {
    return QLocale(QLocale::Portuguese, QLocale::Brazil).formattedDataSize(bytes).toStdString();
}

}  // namespace halvex
