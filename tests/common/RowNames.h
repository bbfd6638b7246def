// Names of parameterised test rows, so that ctest lists show what each row is.
#pragma once

#include <cctype>
#include <string>

namespace rownames {

// A row name made from a text that may hold any character: runs of letters and digits as they
// are, every other character spelled out, the parts joined by '_' ("  -7" gives
// "Space_Space_Minus_7"); "Empty" for an empty text.
inline std::string Spelled(const std::string& AText)
{
    if (AText.empty())
        return "Empty";
    std::string name;
    bool inWord = false;
    for (unsigned char c : AText) {
        if (std::isalnum(c)) {
            if (!inWord && !name.empty())
                name += '_';
            name += static_cast<char>(c);
            inWord = true;
            continue;
        }
        if (!name.empty())
            name += '_';
        switch (c) {
        case ' ': name += "Space"; break;
        case '\t': name += "Tab"; break;
        case '-': name += "Minus"; break;
        case '+': name += "Plus"; break;
        case '$': name += "Dollar"; break;
        case '.': name += "Point"; break;
        case ',': name += "Comma"; break;
        default: {
            static const char hex[] = "0123456789ABCDEF";
            name += "Char";
            name += hex[c >> 4];
            name += hex[c & 15];
        }
        }
        inWord = false;
    }
    return name;
}

}  // namespace rownames
