// json_out.cpp - dump(2)'s layout around values that nlohmann-json encodes
// ----------------------------------------------------------------------------

#include "json_out.h"

namespace datx {

void JsonOut::newLine() {
    text_ += '\n';
    text_.append(2 * filled_.size(), ' ');
}

// In an array each value starts a line; in an object key() has started it.
void JsonOut::beforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (filled_.empty()) return;
    if (filled_.back()) text_ += ',';
    filled_.back() = true;
    newLine();
}

JsonOut &JsonOut::key(std::string_view name) {
    beforeValue();
    text_ += nlohmann::json(name).dump();
    text_ += ": ";
    afterKey_ = true;
    return *this;
}

JsonOut &JsonOut::open(char bracket) {
    beforeValue();
    text_ += bracket;
    filled_.push_back(false);
    return *this;
}

JsonOut &JsonOut::close(char bracket) {
    const bool filled = filled_.back();
    filled_.pop_back();
    if (filled) newLine();
    text_ += bracket;
    return *this;
}

} // namespace datx
