/*
 * Converts between RFC 3339 text and seconds since 1970. Parsing walks a Reader once from left to
 * right, checks a component's range before moving on, then turns the local date and time into UTC
 * by taking off the offset. Formatting runs the same calendar arithmetic backwards and writes UTC.
 * Both directions count years from 1 March, which puts the leap day at the end of the year.
 */
#include "lib/updater/rfc3339.h"

#include <cstdio>

namespace duvarel {
namespace {

// A cursor over the text. A failed digits() or literal() leaves the position where it was, so the
// parser can try one alternative after another at the same place.
class Reader {
public:
    explicit Reader(std::string_view s) : s_(s) {}

    // Reads exactly n digits and sets `out` only on success. The callers ask for 2 or 4, far from
    // overflowing an int.
    bool digits(std::size_t n, int& out) {
        if (pos_ + n > s_.size()) return false;
        int v = 0;
        for (std::size_t i = 0; i < n; ++i) {
            char c = s_[pos_ + i];
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        pos_ += n;
        out = v;
        return true;
    }
    // `options` is a set of characters, not a word: "Tt" accepts one character, either 'T' or 't'.
    bool literal(std::string_view options) {
        if (pos_ < s_.size() && options.find(s_[pos_]) != std::string_view::npos) {
            ++pos_;
            return true;
        }
        return false;
    }
    char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
    bool done() const { return pos_ == s_.size(); }
    // Has no bounds check; call it only after peek() has shown a character.
    void skip() { ++pos_; }

private:
    std::string_view s_;
    std::size_t pos_ = 0;
};

bool leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// `m` must be 1 to 12, as it indexes the table; the parser checks the month before it calls this.
int days_in_month(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

// Days since 1970-01-01 (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // January and February belong to the year that began the March before.
    y -= m <= 2;
    // Division truncates toward zero, so the 399 makes it round down for negative years: January
    // of year 0 gives y = -1 and era -1.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Months count from March = 0 to February = 11, and (153 * month + 2) / 5 is the number of
    // days before that month: 0 for March, 31 for April, 61 for May.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 is the day number of 1970-01-01 counted from
    // 0000-03-01.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

Error bad(const char* component) {
    return Error{std::string("the '") + component + "' component could not be parsed"};
}
Error range(const char* component) {
    return Error{std::string("the '") + component + "' component is out of range"};
}

}  // namespace

Result<Timestamp> parse_rfc3339(std::string_view text) {
    Reader r(text);
    int year, month, day, hour, minute, second, off_h = 0, off_m = 0;
    if (!r.digits(4, year)) return bad("year");
    if (!r.literal("-")) return Error{"a character literal was not valid"};
    if (!r.digits(2, month)) return bad("month");
    if (month < 1 || month > 12) return range("month");
    if (!r.literal("-")) return Error{"a character literal was not valid"};
    if (!r.digits(2, day)) return bad("day");
    if (day < 1 || day > days_in_month(year, month)) return range("day");
    if (!r.literal("Tt")) return Error{"a character literal was not valid"};
    if (!r.digits(2, hour)) return bad("hour");
    if (hour > 23) return range("hour");
    if (!r.literal(":")) return Error{"a character literal was not valid"};
    if (!r.digits(2, minute)) return bad("minute");
    if (minute > 59) return range("minute");
    if (!r.literal(":")) return Error{"a character literal was not valid"};
    if (!r.digits(2, second)) return bad("second");
    if (second > 60) return range("second");
    std::uint32_t nanos = 0;
    if (r.literal(".")) {
        int digits = 0;
        while (r.peek() >= '0' && r.peek() <= '9') {
            // Digits after the ninth are read but dropped, so the fraction is truncated and stays
            // within 32 bits.
            if (digits < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(r.peek() - '0');
            ++digits;
            r.skip();
        }
        if (digits == 0) return bad("subsecond");
        // Scales a short fraction to nanoseconds: ".5" reads as 5 and is multiplied by ten eight
        // times, giving 500000000.
        for (int i = digits; i < 9; ++i) nanos *= 10;
    }
    int sign = 0;
    if (r.literal("Zz")) {
        sign = 0;
    } else if (r.literal("+")) {
        sign = 1;
    } else if (r.literal("-")) {
        sign = -1;
    } else {
        return bad("offset hour");
    }
    if (sign != 0) {
        if (!r.digits(2, off_h)) return bad("offset hour");
        if (off_h > 23) return range("offset hour");
        if (!r.literal(":")) return Error{"a character literal was not valid"};
        if (!r.digits(2, off_m)) return bad("offset minute");
        if (off_m > 59) return range("offset minute");
    }
    if (!r.done()) return Error{"unexpected trailing characters"};
    if (second == 60) second = 59;  // a leap second counts as the second before it
    Timestamp t;
    t.offset_minutes = sign * (off_h * 60 + off_m);
    // The offset is subtracted because local time is UTC plus offset: 09:00 at -03:00 has offset
    // -180, so 32400 + 10800 = 43200, which is 12:00 UTC.
    t.unix_seconds = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                     hour * 3600 + minute * 60 + second - t.offset_minutes * 60;
    t.nanoseconds = nanos;
    t.text = std::string(text);
    return t;
}

std::string format_rfc3339_utc(std::int64_t unix_seconds) {
    // days to a civil date (Howard Hinnant's algorithm)
    std::int64_t days = unix_seconds / 86400;
    std::int64_t rest = unix_seconds % 86400;
    // The remainder of a negative time is negative. For -1, days 0 and rest -1 become days -1 and
    // rest 86399, which prints as 1969-12-31T23:59:59Z.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    // Takes out the leap days before dividing by 365. The last term keeps the final day of an era
    // in it: 146096 gives 145999 / 365 = 399, not 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[128];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                  static_cast<long long>(year), static_cast<long long>(month), static_cast<long long>(day),
                  static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                  static_cast<long long>(rest % 60));
    return text;
}

}  // namespace duvarel
