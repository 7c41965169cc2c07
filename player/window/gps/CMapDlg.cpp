#include "CMapDlg.h"

#include <cstring>

namespace {

constexpr int kLastField = 11;
constexpr double kKnotsToKmh = 1.852;

// The leading decimal number of a field (sign, digits, a fraction), 0 when there
// is none. Only decimal text counts: "nan", "inf" or hexadecimal text are no
// positions.
double DecimalValue(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    double value = 0;
    bool digits = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        digits = true;
    }
    if (i < text.size() && text[i] == '.') {
        double scale = 0.1;
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, scale /= 10) {
            value += (text[i] - '0') * scale;
            digits = true;
        }
    }
    if (!digits) return 0;
    return negative ? -value : value;
}

// Degrees and minutes ("ddmm.mmmm" or "dddmm.mmmm") as degrees. The minutes start
// at the third character when the fifth is the decimal point, else at the
// fourth; a field too short for that is read as far as it goes.
double DegreesMinutes(const std::string& field) {
    std::size_t minutesAt = field.size() >= 5 && field[4] == '.' ? 2 : 3;
    if (minutesAt > field.size()) minutesAt = field.size();
    const double degrees = double(long(DecimalValue(field.substr(0, minutesAt))));
    return degrees + DecimalValue(field.substr(minutesAt)) / 60.0;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// False only for a checksum that is there ("*" and two hex digits) and does not
// match the XOR of the bytes between "$" and "*".
bool ChecksumAgrees(const std::string& s) {
    const std::size_t star = s.find('*');
    if (star == std::string::npos || star + 2 >= s.size()) return true;
    const int high = HexDigit(s[star + 1]), low = HexDigit(s[star + 2]);
    if (high < 0 || low < 0) return true;
    unsigned sum = 0;
    for (std::size_t i = s[0] == '$' ? 1 : 0; i < star; ++i) sum ^= static_cast<unsigned char>(s[i]);
    return sum == unsigned(high * 16 + low);
}

}  // namespace

CMapDlg::CMapDlg(IMapPageHost* host) : host_(host) {}

void CMapDlg::ParseGpsSentence(const char* line, std::size_t size) {
    // Copied into a terminated text of its own first: the line may fill its field.
    std::string s;
    if (line) {
        const std::size_t limit = size < kGpsLineMax ? size : kGpsLineMax;
        const void* end = std::memchr(line, 0, limit);
        s.assign(line, end ? static_cast<const char*>(end) - line : limit);
    }
    if (!ChecksumAgrees(s)) return;
    std::size_t at = 0;
    for (int field = 0; field <= kLastField; ++field) {
        const std::size_t comma = s.find(',', at);
        if (comma == std::string::npos) break;
        const std::string f = s.substr(at, comma - at);
        at = comma + 1;
        const char first = f.empty() ? ',' : f[0];
        switch (field) {
        case 2:
            m_bFixValid = first == 'A';
            if (!m_bFixValid) return;
            break;
        case 3: fields_.map_x = DegreesMinutes(f); break;
        case 4:
            if (first != 'N') fields_.map_x = -fields_.map_x;
            break;
        case 5: fields_.map_y = DegreesMinutes(f); break;
        case 6:
            if (first != 'E') fields_.map_y = -fields_.map_y;
            break;
        case 7: fields_.SpeedBar = DecimalValue(f) * kKnotsToKmh; break;
        case 8: fields_.AngleBar = DecimalValue(f); break;
        default: break;
        }
    }
    fields_.map_status = "running";
    Push();
}

void CMapDlg::SetStopped() {
    fields_.map_status = "stopped";
    Push();
}

void CMapDlg::StartNewTrack() {
    if (host_) host_->ReloadPage();
    m_bFixValid = false;
}

void CMapDlg::Push() {
    if (host_) host_->PushFields(fields_);
}
