/*
 * Builds HTML markup as one growing string and keeps a stack of the open elements beside it.
 * Opening pushes a name and close() pops the last one, so end tags nest correctly without the
 * caller naming them. Text and attribute values pass through xml_text, while pictures, style
 * sheets and fragments are added as markup. The string is handed out only when the stack is empty,
 * and KeyTable ties a table to a C++ scope.
 */
#include "export/html.hpp"

#include <exception>
#include <stdexcept>

#include "export/text.hpp"

namespace zeplix {

namespace {

// Line breaks that keep the source readable, where no reader sees them:
// after the start tag of an element that holds other elements, and after
// the end tag of every block.
bool container(std::string_view tag) {
  for (const std::string_view b : {"html", "head", "body", "header", "footer", "section", "div", "table",
                                    "thead", "tbody", "tr", "ul", "ol", "dl", "figure", "nav"})
    if (tag == b) return true;
  return false;
}

// An inline element such as code gets no break after its end tag, because a browser would show it
// as a space.
bool block(std::string_view tag) {
  if (container(tag)) return true;
  for (const std::string_view b : {"title", "meta", "h1", "h2", "h3", "h4", "p", "li", "dt", "dd",
                                    "caption", "figcaption", "pre", "th", "td"})
    if (tag == b) return true;
  return false;
}

// A tag or attribute name of the program: lower-case letters, digits and '-'.
void check_name(std::string_view name) {
  // An empty name has to fail here, since the loop alone would accept it.
  bool ok = !name.empty();
  for (const char c : name) ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
  if (!ok) throw std::logic_error("HtmlWriter: \"" + std::string(name) + "\" is not a name");
}

// The tag is built apart from the output, so a refused name throws before anything is appended.
std::string start_tag(std::string_view tag, HtmlWriter::Attributes attributes) {
  check_name(tag);
  std::string s = "<" + std::string(tag);
  for (const auto& [name, value] : attributes) {
    check_name(name);
    s += " " + std::string(name) + "=\"" + xml_text(value) + "\"";
  }
  return s + ">";
}

}  // namespace

HtmlWriter& HtmlWriter::doctype() {
  out_ += "<!DOCTYPE html>\n";
  return *this;
}

HtmlWriter& HtmlWriter::open(std::string_view tag, Attributes attributes) {
  out_ += start_tag(tag, attributes);
  if (container(tag)) out_ += '\n';
  open_.emplace_back(tag);
  return *this;
}

HtmlWriter& HtmlWriter::close() {
  if (open_.empty()) throw std::logic_error("HtmlWriter: close() without an open element");
  out_ += "</" + open_.back() + ">";
  if (block(open_.back())) out_ += '\n';
  open_.pop_back();
  return *this;
}

HtmlWriter& HtmlWriter::text(std::string_view s) {
  out_ += xml_text(s);
  return *this;
}

HtmlWriter& HtmlWriter::element(std::string_view tag, std::string_view s, Attributes attributes) {
  out_ += start_tag(tag, attributes);
  // Unlike open(), this adds no line break after the start tag, even for a div: the text follows
  // directly.
  open_.emplace_back(tag);
  text(s);
  return close();
}

HtmlWriter& HtmlWriter::empty(std::string_view tag, Attributes attributes) {
  out_ += start_tag(tag, attributes);
  if (block(tag)) out_ += '\n';
  return *this;
}

HtmlWriter& HtmlWriter::svg(std::string_view document) {
  if (document.substr(0, 5) == "<?xml") {
    const std::size_t end = document.find("?>");
    // npos is tested before adding 2, because npos + 2 wraps round to 1 and would cut one
    // character.
    document.remove_prefix(end == std::string_view::npos ? 0 : end + 2);
    while (!document.empty() && document.front() == '\n') document.remove_prefix(1);
  }
  out_ += document;
  return *this;
}

HtmlWriter& HtmlWriter::style(std::string_view sheet) {
  // A style element ends at the first "</": the program's sheet has none.
  if (sheet.find("</") != std::string_view::npos)
    throw std::logic_error("HtmlWriter: a style sheet cannot hold \"</\"");
  out_ += "<style>\n";
  out_ += sheet;
  out_ += "</style>\n";
  return *this;
}

// str() throws while the other writer has an element open, so an unbalanced section cannot enter
// this document.
HtmlWriter& HtmlWriter::fragment(const HtmlWriter& other) {
  out_ += other.str();
  return *this;
}

// The count is kept, not compared with zero, because a table may be built while an earlier
// exception is already unwinding.
KeyTable::KeyTable(HtmlWriter& w, const char* cls) : h_(w), uncaught_(std::uncaught_exceptions()) {
  h_.open("table", {{"class", cls}});
  depth_ = h_.depth();
}

KeyTable::~KeyTable() {
  // With depth 3 recorded and 4 now, close() would end an element inside the table, not the table.
  if (std::uncaught_exceptions() > uncaught_ || h_.depth() != depth_) return;
  try {
    h_.close();
  } catch (...) {  // the table stays open: the document is refused by str()
  }
}

void KeyTable::row(const std::string& key, const std::string& value, const char* value_class) {
  h_.open("tr").element("th", key, {{"class", "text"}});
  // value_class is dereferenced, so it must not be null.
  h_.element("td", value, {{"class", *value_class ? value_class : "text"}});
  h_.close();
}

void header_row(HtmlWriter& h, std::initializer_list<std::string> cells) {
  h.open("thead").open("tr");
  for (const std::string& c : cells) h.element("th", c);
  h.close().close();
}

const std::string& HtmlWriter::str() const {
  if (!open_.empty()) throw std::logic_error("HtmlWriter: <" + open_.back() + "> is not closed");
  return out_;
}

}  // namespace zeplix
