/*
 * Turns XKB rules files into a labelled list of keyboard sources and caches it. read_rules_file
 * pulls XML nodes from libxml2 and feeds them to a RulesWalker, which gathers each layout with its
 * variants and emits entries through parse_input_source; the finished list is then sorted and its
 * repeated labels are made distinct. read_xkb_layouts_from takes the first file that yields
 * anything and falls back to the built-in table. LayoutCatalogueCache wraps that step, comparing
 * file stamps on each call to decide whether to parse again.
 */
#include "panes/mouse_keyboard/layout_catalogue.hpp"

#include "base/text.hpp"
#include "lib/list_orders.hpp"

#include <algorithm>
#include <map>
#include <memory>

#include <libxml/xmlreader.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace panes::mouse_keyboard {
namespace {

namespace fs = std::filesystem;
using settings_store::hardware::KeyboardInputSource;

constexpr std::string_view kVariantJoin = " — ";
constexpr std::string_view kDuplicateJoin = " · ";

struct BuiltinLayout {
  std::string_view source;
  std::string_view label;
};

constexpr BuiltinLayout kBuiltinLayouts[] = {
    {"us", "English (US)"},
    {"gb", "English (UK)"},
    {"us:colemak", "English (US) — Colemak"},
    {"us:dvorak", "English (US) — Dvorak"},
    {"de", "German"},
    {"fr", "French"},
    {"nl", "Dutch"},
    {"es", "Spanish"},
    {"it", "Italian"},
    {"pt", "Portuguese"},
    {"br", "Portuguese (Brazil)"},
    {"pl", "Polish"},
    {"ru", "Russian"},
    {"se", "Swedish"},
    {"no", "Norwegian"},
    {"dk", "Danish"},
};

// libxml2 returns null for a node without a name or value, and building a string_view from a null
// pointer is undefined, so null becomes an empty view.
std::string_view as_view(const xmlChar* text) {
  return text == nullptr ? std::string_view{} : std::string_view(reinterpret_cast<const char*>(text));
}

struct ReaderDeleter {
  void operator()(xmlTextReader* reader) const { xmlFreeTextReader(reader); }
};
using Reader = std::unique_ptr<xmlTextReader, ReaderDeleter>;

// Parse faults are expected input here (a broken rules file just moves on to the next one),
// so libxml2 must not print them.
void ignore_error(void*, const char*, xmlParserSeverities, xmlTextReaderLocatorPtr) {}

void append_reference(std::string& buffer, std::string_view name) {
  if (name == "lt") buffer += '<';
  else if (name == "gt") buffer += '>';
  else if (name == "amp") buffer += '&';
  else if (name == "apos") buffer += '\'';
  else if (name == "quot") buffer += '"';
  // Any other entity contributes nothing.
}

struct Variant {
  std::string name;
  std::string description;
};

// The pull-reader walk over one rules file; see read_rules_file.
class RulesWalker {
 public:
  void start(std::string_view element) {
    // Cleared at each opening tag, so the text read at a closing tag does not include what stood
    // before its own element opened.
    m_text.clear();
    if (element == "layout") {
      m_layout_name.clear();
      m_layout_description.clear();
      m_variants.clear();
      m_in_layout = true;
    } else if (element == "variant") {
      m_variant = Variant{};
      m_in_layout = true;
      m_in_variant = true;
    }
  }

  // Text outside a layout is dropped, so names and descriptions in other parts of the rules file
  // do not pile up in the buffer.
  void text(std::string_view text) {
    if (m_in_layout) m_text += text;
  }

  void reference(std::string_view name) {
    if (m_in_layout) append_reference(m_text, name);
  }

  void end(std::string_view element) {
    if ((element == "name" || element == "description") && m_in_layout) {
      std::string value(base::text::trim_ascii(m_text));
      bool is_name = element == "name";
      // The same element names occur in layouts and in variants, so the flag chooses the target:
      // inside a variant a "name" fills m_variant, otherwise it fills the layout's own name.
      if (m_in_variant) (is_name ? m_variant.name : m_variant.description) = std::move(value);
      else (is_name ? m_layout_name : m_layout_description) = std::move(value);
    } else if (element == "variant" && m_in_variant) {
      // A variant without a name cannot form a "layout:variant" source and is dropped. The
      // moved-from m_variant is reset when the next variant opens.
      if (!m_variant.name.empty()) m_variants.push_back(std::move(m_variant));
      m_in_variant = false;
    } else if (element == "layout" && m_in_layout) {
      // Entries are made at the closing tag, when the layout's name and description are known
      // wherever they stood among its children. Layout "us" described as "English (US)" with
      // variant "dvorak" described as "Dvorak" yields "us" and then "us:dvorak", labelled "English
      // (US) — Dvorak".
      parse_input_source(m_entries, m_layout_name, std::nullopt, m_layout_description);
      for (const auto& v : m_variants) {
        std::string label = m_layout_description;
        label += kVariantJoin;
        label += v.description.empty() ? v.name : v.description;
        parse_input_source(m_entries, m_layout_name, v.name, label);
      }
      m_in_layout = false;
    }
  }

  std::vector<KeyboardLayoutOption> take() { return std::move(m_entries); }

 private:
  bool m_in_layout = false;
  bool m_in_variant = false;
  std::string m_text;
  std::string m_layout_name;
  std::string m_layout_description;
  Variant m_variant;
  std::vector<Variant> m_variants;
  std::vector<KeyboardLayoutOption> m_entries;
};

// Sorted by lower-cased label (stable), then labels shared by several entries get the source
// appended so a person can tell them apart.
void sort_and_disambiguate(std::vector<KeyboardLayoutOption>& entries) {
  std::map<std::string, size_t> counts;
  // Counted on the exact label before the entries are moved out, so labels that differ in case
  // sort together but do not count as duplicates.
  for (const auto& e : entries) ++counts[e.label];

  std::vector<std::pair<std::string, KeyboardLayoutOption>> keyed;
  keyed.reserve(entries.size());
  // std::move is only a cast here: the lower-cased key is computed before emplace_back builds the
  // pair, so the label is still intact when it is read.
  for (auto& e : entries) keyed.emplace_back(list_orders::unicode_lower(e.label), std::move(e));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  entries.clear();
  for (auto& [key, e] : keyed) {
    // The count is looked up under the original label, so this test has to come before the suffix
    // is added. If "de" and "de:x" were both labelled "German", they would become "German · de"
    // and "German · de:x".
    if (counts[e.label] >= 2) {
      e.label += kDuplicateJoin;
      e.label += e.source.to_string();
    }
    entries.push_back(std::move(e));
  }
}

}  // namespace

void parse_input_source(std::vector<KeyboardLayoutOption>& out, std::string_view layout,
                        std::optional<std::string_view> variant, std::string_view label) {
  std::string text(layout);
  if (variant) {
    text += ':';
    text += *variant;
  }
  auto source = KeyboardInputSource::parse(text);
  if (!source) return;
  std::string_view trimmed = base::text::trim_ascii(label);
  out.push_back(KeyboardLayoutOption{std::move(*source), trimmed.empty() ? text : std::string(trimmed)});
}

// A file counts as a whole or not at all: a parse error halfway through discards the entries
// already gathered, so the caller never gets a truncated catalogue.
std::optional<std::vector<KeyboardLayoutOption>> read_rules_file(const fs::path& file) {
  // NONET keeps libxml2 from fetching anything over the network; the other two flags silence its
  // error and warning reports.
  Reader reader(xmlReaderForFile(file.c_str(), "UTF-8", XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!reader) return std::nullopt;
  xmlTextReaderSetErrorHandler(reader.get(), ignore_error, nullptr);

  RulesWalker walker;
  for (;;) {
    int status = xmlTextReaderRead(reader.get());
    // xmlTextReaderRead gives 1 for a node, 0 at the end of the document and a negative value on a
    // fault.
    if (status == 0) break;
    if (status < 0) return std::nullopt;
    switch (xmlTextReaderNodeType(reader.get())) {
      case XML_READER_TYPE_ELEMENT:
        // libxml2 reports no end node for a self-closing element, so starting one would set walker
        // state that no matching end() clears.
        if (!xmlTextReaderIsEmptyElement(reader.get())) walker.start(as_view(xmlTextReaderConstName(reader.get())));
        break;
      case XML_READER_TYPE_END_ELEMENT:
        walker.end(as_view(xmlTextReaderConstName(reader.get())));
        break;
      case XML_READER_TYPE_TEXT:
      case XML_READER_TYPE_CDATA:
      case XML_READER_TYPE_WHITESPACE:
      // White space nodes are kept because a value may arrive in several pieces; the walker trims
      // the joined text at its closing tag.
      case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
        walker.text(as_view(xmlTextReaderConstValue(reader.get())));
        break;
      case XML_READER_TYPE_ENTITY_REFERENCE:
        walker.reference(as_view(xmlTextReaderConstName(reader.get())));
        break;
      default:
        break;
    }
  }
  auto entries = walker.take();
  // A readable file without usable layouts is reported like an unreadable one, so that the next
  // file gets its turn.
  if (entries.empty()) return std::nullopt;
  sort_and_disambiguate(entries);
  return entries;
}

std::vector<KeyboardLayoutOption> builtin_layouts() {
  std::vector<KeyboardLayoutOption> out;
  out.reserve(std::size(kBuiltinLayouts));
  for (const auto& b : kBuiltinLayouts) {
    out.push_back(KeyboardLayoutOption{KeyboardInputSource::from_text(b.source), std::string(b.label)});
  }
  return out;
}

// The files are alternatives and are not merged: once one yields entries, the later ones are not
// opened.
std::vector<KeyboardLayoutOption> read_xkb_layouts_from(std::span<const fs::path> files) {
  for (const auto& file : files) {
    if (auto entries = read_rules_file(file)) return std::move(*entries);
  }
  return builtin_layouts();
}

LayoutCatalogueCache::LayoutCatalogueCache(std::vector<fs::path> files) : m_files(std::move(files)) {}

// Runs without the mutex, which is fine because m_files does not change after construction. The
// error_code overloads report a missing file through `ec` instead of throwing.
std::vector<LayoutCatalogueCache::Stamp> LayoutCatalogueCache::stamps() const {
  std::vector<Stamp> out;
  out.reserve(m_files.size());
  for (const auto& file : m_files) {
    std::error_code ec;
    Stamp stamp;
    stamp.size = fs::file_size(file, ec);
    if (!ec) {
      stamp.modified = fs::last_write_time(file, ec);
      stamp.exists = !ec;
    }
    // On failure file_size returns the largest uintmax_t, and the time lookup can fail after the
    // size succeeded. Resetting makes all unreadable states compare equal, so a file that stays
    // missing does not cause a new parse on each call.
    if (!stamp.exists) stamp = Stamp{};
    out.push_back(stamp);
  }
  return out;
}

std::vector<KeyboardLayoutOption> LayoutCatalogueCache::layouts() {
  // Stamps are taken before parsing. If a file changes between the two steps, the older stamp is
  // stored with the newer content, and the next call sees a difference and parses again; the
  // reverse order could keep stale content.
  auto now = stamps();
  // Held through the parse, so callers arriving meanwhile wait for the result, and the list is
  // copied out while no other thread can replace it.
  const std::lock_guard lock(m_mutex);
  if (!m_stamps || *m_stamps != now) {
    m_layouts = read_xkb_layouts_from(m_files);
    m_stamps = std::move(now);
    // Counts rebuilds of the catalogue, not files: a rebuild that tries both files, or ends at the
    // built-in list, adds one.
    ++m_parses;
  }
  return m_layouts;
}

std::size_t LayoutCatalogueCache::parses() const {
  const std::lock_guard lock(m_mutex);
  return m_parses;
}

std::vector<KeyboardLayoutOption> read_xkb_layouts() {
  // Never destroyed: a worker may still use it while the program's static objects go at exit.
  static auto& cache = *new LayoutCatalogueCache({fs::path(kXkbRulesFiles[0]), fs::path(kXkbRulesFiles[1])});
  // C++ initialises a function-local static once even when several threads arrive together, so all
  // callers share this one cache.
  return cache.layouts();
}

}  // namespace panes::mouse_keyboard
