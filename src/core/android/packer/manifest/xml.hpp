#pragma once
// The one XML reader and writer of the program (AndroidManifest.xml, network
// security files), on pugixml.
//
// Reading is strict: malformed markup, mismatched tags, undefined entities
// (only the five predefined ones and character references are known),
// duplicate attributes, characters XML does not allow, more than one root
// element, text outside it and elements nested deeper than kMaxDepth (as
// the writer would indent them) are errors. The bytes are taken as they are: a
// declared encoding is not converted. CDATA sections become ordinary text.
//
// Writing re-indents the whole document: two spaces per level, one element
// per line, LF line ends, the whitespace between elements replaced. The
// declaration, comments and attribute order stay; attribute values are in
// double quotes; an element without content is written `<x/>`. An element
// that holds text beside child elements (mixed content) is written on one
// line exactly as it is, so its text never changes.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/errors.hpp"

namespace pugi {
struct xml_node_struct;
class xml_document;
}  // namespace pugi

namespace mivra::core::android::packer::manifest::xml {

// The deepest element nesting a document written one element per line may
// have (the root element is at level 1); deeper documents are refused when
// read. Elements inside one that holds text are written on its line and do
// not count.
inline constexpr size_t kMaxDepth = 256;

// A handle to an element or other node of a Document; empty when not found.
// It stays valid as long as the node is part of its document.
class Node {
 public:
  Node() = default;
  explicit operator bool() const { return node_ != nullptr; }
  // Whether both handles name the same node (or are both empty).
  friend bool operator==(Node a, Node b) { return a.node_ == b.node_; }

  bool IsElement() const;
  // The value of the attribute `name`, or nullopt when there is none.
  std::optional<std::string_view> Attribute(std::string_view name) const;
  // The parent node (the document node for the root element).
  Node Parent() const;
  // The first child element named `name`, or an empty node.
  Node Child(std::string_view name) const;
  // The child elements named `name`, in document order.
  std::vector<Node> Children(std::string_view name) const;

 private:
  friend struct Native;  // converts to and from the parser's handles
  explicit Node(pugi::xml_node_struct* node) : node_(node) {}
  pugi::xml_node_struct* node_ = nullptr;
};

class Document {
 public:
  Document();  // an empty document
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  // Parses XML text. Errors read "XML syntax error on line N: ...".
  static Result<Document> Parse(std::string_view text);
  // Reads and parses a file; a read error is the file system's, unchanged.
  static Result<Document> Load(const std::string& path);

  // The document node: parent of the declaration, comments and root element.
  Node Top() const;
  // The root element, or an empty node.
  Node Root() const;

  // The re-indented text of the whole document.
  std::string Write() const;
  // Re-indents and replaces the file atomically, keeping an existing file's
  // mode (a new file gets 0644). Errors are the file system's.
  Status Save(const std::string& path) const;

 private:
  std::unique_ptr<pugi::xml_document> doc_;
  size_t source_size_ = 0;  // length of the parsed text
  bool bom_ = false;        // the text started with a UTF-8 byte order mark
};

// The first element named `name` strictly below `top`, searched level by
// level from the top (document order within a level).
Node FindElement(Node top, std::string_view name);
// Every element named `name` strictly below `top`, level by level, document
// order within a level.
std::vector<Node> FindElements(Node top, std::string_view name);

// An element's name without its namespace prefix.
std::string_view LocalName(Node element);

// The character data at the start of an element: text up to the first child
// element or other markup, comments skipped.
std::string Text(Node element);

// Sets an attribute: an existing one keeps its place, a new one goes after
// the existing ones.
void SetAttribute(Node element, std::string_view name, std::string_view value);

// Appends a new element as the last child of `parent`.
Node AppendElement(Node parent, std::string_view name);
// Appends text as the last child of `element`.
void AppendText(Node element, std::string_view text);
// Adds an XML declaration (`<?xml version=... encoding=...?>`) at the start.
void AddDeclaration(Document& doc, std::string_view version, std::string_view encoding);

}  // namespace mivra::core::android::packer::manifest::xml
