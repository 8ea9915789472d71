// A small writer of HTML5 documents: elements are opened and closed in
// order, and every text and attribute value goes through the one escaping
// routine of the exports (xml_text), so that no name from a file or the
// command line can add markup. Tag and attribute names are the program's
// own literals.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zeplix {

class HtmlWriter {
 public:
  using Attributes = std::initializer_list<std::pair<std::string_view, std::string_view>>;

  // The document type line of HTML5.
  HtmlWriter& doctype();
  // <tag attributes>, to be closed by close().
  HtmlWriter& open(std::string_view tag, Attributes attributes = {});
  // Closes the element opened last.
  HtmlWriter& close();
  // Escaped character data.
  HtmlWriter& text(std::string_view s);
  // <tag attributes>text</tag>.
  HtmlWriter& element(std::string_view tag, std::string_view text, Attributes attributes = {});
  // An element without content (<meta>, <br>).
  HtmlWriter& empty(std::string_view tag, Attributes attributes = {});
  // An SVG picture drawn by the program's renderer, inline: its XML
  // declaration is dropped, the rest is the renderer's escaped markup.
  HtmlWriter& svg(std::string_view document);
  // A style sheet of the program's own text (its strings made with
  // css_string): written as it is inside <style>.
  HtmlWriter& style(std::string_view sheet);
  // The finished markup of another writer (a section written elsewhere).
  HtmlWriter& fragment(const HtmlWriter& other);

  // The markup so far; every element must be closed.
  const std::string& str() const;
  bool complete() const { return open_.empty(); }
  // The number of elements open.
  std::size_t depth() const { return open_.size(); }

 private:
  std::string out_;
  std::vector<std::string> open_;
};

// A table of key and value rows (<th> key, <td> value), closed when it
// goes.
class KeyTable {
 public:
  explicit KeyTable(HtmlWriter& w, const char* cls = "key");
  KeyTable(const KeyTable&) = delete;
  KeyTable& operator=(const KeyTable&) = delete;
  // Closes the table; never throws. While an exception unwinds, when the
  // table is no longer the innermost open element, or when the close itself
  // fails, the table stays open: str() then refuses the document as
  // incomplete rather than give it malformed.
  ~KeyTable();
  // A value of the class `value_class`, "text" when none is given.
  void row(const std::string& key, const std::string& value, const char* value_class = "");

 private:
  HtmlWriter& h_;
  int uncaught_;       // exceptions in flight when the table was opened
  std::size_t depth_;  // the writer's depth with the table open
};

// The head of a table: one row of <th> cells.
void header_row(HtmlWriter& h, std::initializer_list<std::string> cells);

}  // namespace zeplix
