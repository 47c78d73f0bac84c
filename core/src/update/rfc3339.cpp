#include "update/rfc3339.hpp"

#include <string>

namespace plexora {

namespace {

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Exactly `digits` decimal digits, within [low, high].
    Result<int> number(int digits, int low, int high, std::string_view what) {
        if (text_.size() - position_ < static_cast<std::size_t>(digits)) return fail("premature end of input");
        int value = 0;
        for (int i = 0; i < digits; ++i) {
            char c = text_[position_ + static_cast<std::size_t>(i)];
            if (c < '0' || c > '9') return fail("invalid character in " + std::string(what));
            value = value * 10 + (c - '0');
        }
        position_ += static_cast<std::size_t>(digits);
        if (value < low || value > high) return fail(std::string(what) + " out of range");
        return value;
    }

    Status expect(std::string_view allowed, std::string_view what) {
        if (position_ >= text_.size()) return fail("premature end of input");
        if (allowed.find(text_[position_]) == std::string_view::npos) return fail("expected " + std::string(what));
        ++position_;
        return {};
    }

    bool take(char c) {
        if (position_ < text_.size() && text_[position_] == c) {
            ++position_;
            return true;
        }
        return false;
    }

    bool take_digit() {
        if (position_ < text_.size() && text_[position_] >= '0' && text_[position_] <= '9') {
            ++position_;
            return true;
        }
        return false;
    }

    bool at_end() const { return position_ == text_.size(); }

private:
    std::string_view text_;
    std::size_t position_ = 0;
};

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

}  // namespace

Status check_rfc3339_date_time(std::string_view text) {
    Reader in(text);
    auto year = in.number(4, 0, 9999, "year");
    if (!year) return fail(year.error());
    if (auto dash = in.expect("-", "`-` after the year"); !dash) return dash;
    auto month = in.number(2, 1, 12, "month");
    if (!month) return fail(month.error());
    if (auto dash = in.expect("-", "`-` after the month"); !dash) return dash;
    auto day = in.number(2, 1, 31, "day");
    if (!day) return fail(day.error());
    if (*day > days_in_month(*year, *month)) return fail("day out of range");
    if (auto separator = in.expect("Tt ", "`T` between date and time"); !separator) return separator;
    auto hour = in.number(2, 0, 23, "hour");
    if (!hour) return fail(hour.error());
    if (auto colon = in.expect(":", "`:` after the hour"); !colon) return colon;
    if (auto minute = in.number(2, 0, 59, "minute"); !minute) return fail(minute.error());
    if (auto colon = in.expect(":", "`:` after the minute"); !colon) return colon;
    if (auto second = in.number(2, 0, 60, "second"); !second) return fail(second.error());
    if (in.take('.')) {
        if (!in.take_digit()) return fail("expected digits after the decimal point");
        while (in.take_digit()) {
        }
    }
    if (!in.take('Z') && !in.take('z')) {
        if (auto sign = in.expect("+-", "a time zone offset"); !sign) return sign;
        if (auto offset_hour = in.number(2, 0, 23, "offset hour"); !offset_hour) return fail(offset_hour.error());
        if (auto colon = in.expect(":", "`:` in the offset"); !colon) return colon;
        if (auto offset_minute = in.number(2, 0, 59, "offset minute"); !offset_minute) {
            return fail(offset_minute.error());
        }
    }
    if (!in.at_end()) return fail("trailing input");
    return {};
}

}  // namespace plexora
