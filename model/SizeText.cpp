#include "model/SizeText.h"

#include "platform/foundation/NumberFormatter.h"

std::string sizeText(uint64_t bytes) {
    static constexpr char kUnits[9] = {0, 'k', 'M', 'G', 'T', 'P', 'E', 'Z', 'Y'};
    double v = static_cast<double>(bytes);
    int n = 0;
    if (v >= 1024.0) {
        do {
            v *= 0.0009765625;
            ++n;
        } while (v >= 1024.0 && n < 8);
    }
    // "%@ %cB": the number, a space, the unit letter (none for no step), "B".
    std::string text = foundation::formatOneFractionDigit(v);
    text += ' ';
    if (kUnits[n]) text += kUnits[n];
    text += 'B';
    return text;
}
