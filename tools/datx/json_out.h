/*
 * json_out.h - the --json documents, written out as they are made
 * ----------------------------------------------------------------------------
 * nlohmann-json encodes every key and value, but no document is held as its
 * tree: taking apart a tree that holds anything allocates, inside a
 * destructor, so running out of memory there would end the process instead
 * of failing the command. The layout is the library's dump(2).
 *
 *   JsonOut j;
 *   j.beginObject().field("archive", path).key("entries").beginArray();
 *   ...
 *   j.endArray().endObject();
 *   std::printf("%s\n", j.text().c_str());
 */
#ifndef DATX_JSON_OUT_H
#define DATX_JSON_OUT_H

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace datx {

class JsonOut {
  public:
    JsonOut &beginObject() { return open('{'); }
    JsonOut &endObject() { return close('}'); }
    JsonOut &beginArray() { return open('['); }
    JsonOut &endArray() { return close(']'); }

    /* The name of the next value of an object. */
    JsonOut &key(std::string_view name);

    /* A string, number, bool or nullptr. */
    template <typename T> JsonOut &value(const T &v) {
        beforeValue();
        text_ += nlohmann::json(v).dump();
        return *this;
    }
    template <typename T> JsonOut &field(std::string_view name, const T &v) {
        return key(name).value(v);
    }

    const std::string &text() const { return text_; }

  private:
    JsonOut &open(char bracket);
    JsonOut &close(char bracket);
    void beforeValue();
    void newLine();

    std::string text_;
    std::vector<bool> filled_; // per open object or array: holds something
    bool afterKey_ = false;
};

} // namespace datx

#endif
