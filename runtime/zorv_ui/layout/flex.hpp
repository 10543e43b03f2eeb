#pragma once
// A small flexbox engine: rows and columns with gaps, padding, fixed, percent, automatic and
// minimum/maximum sizes, grow and shrink, and leaves measured by a callback. A tree is rebuilt
// for every layout pass; nodes are plain indices into it.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "zorv_ui/geometry.hpp"

namespace zorv_ui::layout {

using NodeId = std::uint32_t;
inline constexpr NodeId kNoNode = UINT32_MAX;

struct Dimension {
  enum class Kind : std::uint8_t { automatic, points, percent };
  Kind kind = Kind::automatic;
  double value = 0;

  static constexpr Dimension automatic() { return {}; }
  static constexpr Dimension points(double v) { return {Kind::points, v}; }
  // A percentage of the parent's inner size: percent(100) fills it.
  static constexpr Dimension percent(double v) { return {Kind::percent, v}; }
  [[nodiscard]] constexpr bool is_auto() const { return kind == Kind::automatic; }
};

enum class Direction : std::uint8_t { row, column };
enum class Align : std::uint8_t { start, center, end, stretch };
enum class Justify : std::uint8_t { start, center, end, space_between };

struct Edges {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
  static constexpr Edges all(double v) { return {v, v, v, v}; }
  static constexpr Edges symmetric(double horizontal, double vertical) {
    return {horizontal, vertical, horizontal, vertical};
  }
};

struct Style {
  Direction direction = Direction::column;
  Dimension width;
  Dimension height;
  Dimension min_width;
  Dimension min_height;
  Dimension max_width;
  Dimension max_height;
  Edges padding;
  double gap = 0;  // between consecutive children along the main axis
  double flex_grow = 0;
  double flex_shrink = 1;
  Align align_items = Align::stretch;
  std::optional<Align> align_self;
  Justify justify = Justify::start;
  // Children may overflow along the main axis (a scrolling viewport): they keep their natural
  // size, and the node's content does not hold the node open in its parent.
  bool scroll = false;
};

struct AvailableSpace {
  enum class Kind : std::uint8_t { definite, min_content, max_content };
  Kind kind = Kind::max_content;
  double value = 0;

  static constexpr AvailableSpace definite(double v) { return {Kind::definite, v}; }
  static constexpr AvailableSpace min_content() { return {Kind::min_content, 0}; }
  static constexpr AvailableSpace max_content() { return {Kind::max_content, 0}; }
  [[nodiscard]] constexpr bool is_definite() const { return kind == Kind::definite; }
  friend bool operator==(const AvailableSpace&, const AvailableSpace&) = default;
};

// What a measured leaf is asked.
struct MeasureQuery {
  std::optional<double> known_width;
  std::optional<double> known_height;
  AvailableSpace available_width;
  AvailableSpace available_height;
};

// The placement of a node, relative to its parent's top-left corner.
struct NodeLayout {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

class LayoutTree {
 public:
  using MeasureFn = std::function<Size(NodeId, const MeasureQuery&)>;

  void clear();
  NodeId new_leaf(const Style& style, bool measured = false);
  NodeId new_node(const Style& style, std::span<const NodeId> children = {});
  void add_child(NodeId parent, NodeId child);
  [[nodiscard]] Style& style(NodeId node) { return m_nodes[node].style; }
  [[nodiscard]] const std::vector<NodeId>& children_of(NodeId node) const { return m_nodes[node].children; }
  [[nodiscard]] std::size_t size() const { return m_nodes.size(); }
  [[nodiscard]] bool contains(NodeId node) const { return node < m_nodes.size(); }

  // Called for leaves created with `measured`.
  void set_measure(MeasureFn fn) { m_measure = std::move(fn); }

  // Lays the tree out in the given space; the root takes its own fixed size or fills the space.
  void compute(NodeId root, Size available);
  // Placement of a node after `compute`; a node that was not laid out answers all zero.
  [[nodiscard]] NodeLayout layout(NodeId node) const;
  // Extent of a node's children including its padding (larger than the node when it scrolls).
  [[nodiscard]] Size content_size(NodeId node) const;

 private:
  struct CacheEntry {
    MeasureQuery query;
    Size size;
  };
  struct Node {
    Style style;
    std::vector<NodeId> children;
    bool measured = false;
    NodeLayout layout;
    Size content;
    std::array<CacheEntry, 4> cache{};
    std::uint8_t cache_used = 0;
    std::uint8_t cache_next = 0;
  };
  struct ChildPlan;

  Size measure_node(NodeId node, const MeasureQuery& q);
  Size flex_pass(NodeId node, const MeasureQuery& q, bool place);

  std::vector<Node> m_nodes;
  MeasureFn m_measure;
};

}  // namespace zorv_ui::layout
