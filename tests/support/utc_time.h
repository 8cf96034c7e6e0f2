#pragma once

// An instant written out by its UTC calendar parts, as the rules tests state their cases.
#include "rules/calendar.h"

namespace korvel::test {

inline rules::UnixSeconds utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return rules::days_from_civil(y, mo, d) * rules::SECONDS_PER_DAY + h * 3600 + mi * 60 + s;
}

}  // namespace korvel::test
