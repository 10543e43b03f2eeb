/*
 * Computes sizes and positions for a tree of boxes set out in rows and columns, in the manner of
 * CSS flexbox without wrapping. `compute` clears old results, fixes the root's size and starts
 * `flex_pass` in placing mode, which sizes the children, shares out free space, positions them and
 * descends into those with children of their own. Sizes that are not given come from
 * `measure_node`, which asks the measure callback for a leaf or runs `flex_pass` without placing
 * for a container. Its answers are cached per node for the length of one `compute`.
 */
#include "zorv_ui/layout/flex.hpp"

#include <algorithm>

namespace zorv_ui::layout {

namespace {

// A percentage needs a definite parent: 50 percent of 300 is 150, but in unlimited space it gives
// no value and callers treat it like an automatic size.
std::optional<double> resolve(const Dimension& d, AvailableSpace parent) {
  switch (d.kind) {
    case Dimension::Kind::points:
      return d.value;
    case Dimension::Kind::percent:
      if (parent.is_definite()) return parent.value * d.value / 100.0;
      return std::nullopt;
    case Dimension::Kind::automatic:
      break;
  }
  return std::nullopt;
}

// The minimum is applied after the maximum and so wins a conflict: 50 with a minimum of 80 and a
// maximum of 60 becomes 80. The result is never negative.
double clamp_size(double v, std::optional<double> lo, std::optional<double> hi) {
  if (hi) v = std::min(v, *hi);
  if (lo) v = std::max(v, *lo);
  return std::max(v, 0.0);
}

AvailableSpace reduce(AvailableSpace a, double by) {
  if (a.is_definite()) return AvailableSpace::definite(std::max(0.0, a.value - by));
  return a;
}

// Compares exactly, so a nearly equal query is measured again rather than answered with a size for
// other inputs.
bool same_query(const MeasureQuery& a, const MeasureQuery& b) {
  return a.known_width == b.known_width && a.known_height == b.known_height &&
         a.available_width == b.available_width && a.available_height == b.available_height;
}

}  // namespace

// Working state of one child during a pass. `main` starts as its preferred length and ends as the
// final one; `cross` is set only when known without measuring, while `cross_size` is filled in for
// every child before placing.
struct LayoutTree::ChildPlan {
  NodeId id = kNoNode;
  double main = 0;
  double min_main = 0;
  std::optional<double> max_main;
  double grow = 0;
  double shrink = 0;
  std::optional<double> cross;
  double cross_size = 0;
  Align align = Align::stretch;
  bool frozen = false;
};

void LayoutTree::clear() { m_nodes.clear(); }

NodeId LayoutTree::new_leaf(const Style& style, bool measured) {
  // An id is the node's index in the list. Nodes are only appended, so ids hold until `clear`.
  Node n;
  n.style = style;
  n.measured = measured;
  m_nodes.push_back(std::move(n));
  return static_cast<NodeId>(m_nodes.size() - 1);
}

NodeId LayoutTree::new_node(const Style& style, std::span<const NodeId> children) {
  const NodeId id = new_leaf(style, false);
  m_nodes[id].children.assign(children.begin(), children.end());
  return id;
}

void LayoutTree::add_child(NodeId parent, NodeId child) { m_nodes[parent].children.push_back(child); }

NodeLayout LayoutTree::layout(NodeId node) const {
  if (node >= m_nodes.size()) return {};
  return m_nodes[node].layout;
}

Size LayoutTree::content_size(NodeId node) const {
  if (node >= m_nodes.size()) return {};
  return m_nodes[node].content;
}

void LayoutTree::compute(NodeId root, Size available) {
  if (root >= m_nodes.size()) return;
  // Cached sizes depend on styles, children and the callback's answers, which may have changed
  // since the last run. Nodes not reached from this root end up with empty layouts.
  for (auto& n : m_nodes) {
    n.layout = {};
    n.content = {};
    n.cache_used = 0;
    n.cache_next = 0;
  }
  const Style& s = m_nodes[root].style;
  const auto aw = AvailableSpace::definite(available.width);
  const auto ah = AvailableSpace::definite(available.height);
  // An automatic root fills the space, within its limits: 800 available with a maximum of 600
  // gives 600.
  const double w = clamp_size(resolve(s.width, aw).value_or(available.width), resolve(s.min_width, aw),
                              resolve(s.max_width, aw));
  const double h = clamp_size(resolve(s.height, ah).value_or(available.height), resolve(s.min_height, ah),
                              resolve(s.max_height, ah));
  m_nodes[root].layout = {0, 0, w, h};
  flex_pass(root, {w, h, AvailableSpace::definite(w), AvailableSpace::definite(h)}, true);
}

Size LayoutTree::measure_node(NodeId id, const MeasureQuery& q) {
  Node& node = m_nodes[id];
  const Style& s = node.style;
  const auto aw = q.available_width;
  const auto ah = q.available_height;
  // A size set by the parent goes before the node's own style, yet the node's limits still apply
  // to it below. With both sizes known, nothing is measured.
  std::optional<double> kw = q.known_width ? q.known_width : resolve(s.width, aw);
  std::optional<double> kh = q.known_height ? q.known_height : resolve(s.height, ah);
  const auto min_w = resolve(s.min_width, aw);
  const auto max_w = resolve(s.max_width, aw);
  const auto min_h = resolve(s.min_height, ah);
  const auto max_h = resolve(s.max_height, ah);
  if (kw) kw = clamp_size(*kw, min_w, max_w);
  if (kh) kh = clamp_size(*kh, min_h, max_h);
  if (kw && kh) return {*kw, *kh};

  // The key holds the resolved sizes, so a width from the style and the same width from the parent
  // share one entry.
  const MeasureQuery key{kw, kh, aw, ah};
  for (std::uint8_t i = 0; i < node.cache_used; ++i) {
    if (same_query(node.cache[i].query, key)) return node.cache[i].size;
  }

  Size content;
  if (node.children.empty()) {
    if (node.measured && m_measure) {
      // The callback's size is taken as it stands; padding is not added to it here.
      content = m_measure(id, key);
    } else {
      content = {s.padding.left + s.padding.right, s.padding.top + s.padding.bottom};
    }
  } else {
    content = flex_pass(id, key, false);
  }
  const Size result{kw ? *kw : clamp_size(content.width, min_w, max_w),
                    kh ? *kh : clamp_size(content.height, min_h, max_h)};

  Node& again = m_nodes[id];
  again.cache[again.cache_next] = {key, result};
  // The cache is a ring: once every slot is used, the next result replaces the oldest.
  again.cache_next = static_cast<std::uint8_t>((again.cache_next + 1) % again.cache.size());
  again.cache_used = static_cast<std::uint8_t>(std::min<std::size_t>(again.cache_used + 1, again.cache.size()));
  return result;
}

// Works in four steps: preferred main lengths, sharing of free space, cross sizes, then placing if
// asked. Without `place` no layout is written, and just the size including padding is returned.
Size LayoutTree::flex_pass(NodeId id, const MeasureQuery& q, bool place) {
  // Nodes are not added during a pass, so references into the node list stay valid.
  const Style& s = m_nodes[id].style;
  const bool row = s.direction == Direction::row;
  const Edges& p = s.padding;
  const double pad_main = row ? p.left + p.right : p.top + p.bottom;
  const double pad_cross = row ? p.top + p.bottom : p.left + p.right;
  const double pad_main_start = row ? p.left : p.top;
  const double pad_cross_start = row ? p.top : p.left;
  const std::optional<double> main_known = row ? q.known_width : q.known_height;
  const std::optional<double> cross_known = row ? q.known_height : q.known_width;

  // A known width of 200 with 10 of padding on each side leaves 180 for the children.
  AvailableSpace inner_main = main_known ? AvailableSpace::definite(std::max(0.0, *main_known - pad_main))
                                         : reduce(row ? q.available_width : q.available_height, pad_main);
  const AvailableSpace inner_cross = cross_known
                                         ? AvailableSpace::definite(std::max(0.0, *cross_known - pad_cross))
                                         : reduce(row ? q.available_height : q.available_width, pad_cross);
  // Children of a scrolling node are measured without a main-axis limit.
  const AvailableSpace child_main_space = s.scroll ? AvailableSpace::max_content() : inner_main;

  const std::vector<NodeId>& kids = m_nodes[id].children;
  std::vector<ChildPlan> plans(kids.size());
  double sum = 0;
  for (std::size_t i = 0; i < kids.size(); ++i) {
    const NodeId c = kids[i];
    const Style& cs = m_nodes[c].style;
    ChildPlan& pl = plans[i];
    pl.id = c;
    pl.align = cs.align_self.value_or(s.align_items);
    pl.cross = resolve(row ? cs.height : cs.width, inner_cross);
    // Stretching needs a known cross size. While the container itself is still being measured, the
    // child keeps its natural one.
    if (!pl.cross && pl.align == Align::stretch && cross_known) pl.cross = inner_cross.value;
    if (pl.cross) {
      pl.cross = clamp_size(*pl.cross, resolve(row ? cs.min_height : cs.min_width, inner_cross),
                            resolve(row ? cs.max_height : cs.max_width, inner_cross));
    }
    auto basis = resolve(row ? cs.width : cs.height, child_main_space);
    if (!basis) {
      // The cross size goes along when known, so in a column a text's height is measured for the
      // width it will have.
      const MeasureQuery cq = row ? MeasureQuery{std::nullopt, pl.cross, child_main_space, inner_cross}
                                  : MeasureQuery{pl.cross, std::nullopt, inner_cross, child_main_space};
      const Size m = measure_node(c, cq);
      basis = row ? m.width : m.height;
    }
    auto min_main = resolve(row ? cs.min_width : cs.min_height, child_main_space);
    // Along a column a child is not squeezed below its content unless it scrolls itself; along a
    // row it may shrink (text then wraps).
    if (!min_main) min_main = (row || cs.scroll) ? 0.0 : *basis;
    pl.max_main = resolve(row ? cs.max_width : cs.max_height, child_main_space);
    pl.min_main = *min_main;
    pl.main = clamp_size(*basis, pl.min_main, pl.max_main);
    pl.grow = cs.flex_grow;
    pl.shrink = cs.flex_shrink;
    sum += pl.main;
  }
  // Gaps lie between children: three children with a gap of 8 take 16. The empty case is apart
  // because size() - 1 would wrap around.
  const double gaps = kids.empty() ? 0.0 : s.gap * static_cast<double>(kids.size() - 1);
  sum += gaps;

  // Resolve flexible lengths against a definite main size (or, for a row being measured, the
  // space it is offered, so that wide text wraps instead of overflowing).
  std::optional<double> target;
  if (main_known) {
    target = inner_main.value;
  } else if (row && inner_main.is_definite() && sum > inner_main.value) {
    target = inner_main.value;
  }
  if (target && !s.scroll) {
    // A child stopped by a limit is frozen and the rest is shared again. With 300 to fill and two
    // growing children of 50, the first limited to 80, round one gives 80 and 150 and round two
    // brings the second to 220. What is left after four rounds stays unshared.
    for (int round = 0; round < 4; ++round) {
      double used = gaps;
      for (const auto& pl : plans) used += pl.main;
      const double free = *target - used;
      if (std::abs(free) < 0.01) break;
      double weight = 0;
      for (const auto& pl : plans) {
        if (pl.frozen) continue;
        // Shrinking is weighted by length: children of 200 and 100 with equal shrink factors that
        // overflow by 60 lose 40 and 20.
        weight += free > 0 ? pl.grow : pl.shrink * pl.main;
      }
      // Nothing can flex any more, and the division by weight below needs a positive value.
      if (weight <= 0) break;
      bool clamped = false;
      for (auto& pl : plans) {
        if (pl.frozen) continue;
        const double w = free > 0 ? pl.grow : pl.shrink * pl.main;
        if (w <= 0) continue;
        const double want = pl.main + free * w / weight;
        const double got = clamp_size(want, pl.min_main, pl.max_main);
        if (got != want) {
          pl.frozen = true;
          clamped = true;
        }
        pl.main = got;
      }
      if (!clamped) break;
    }
  }

  double used_main = gaps;
  double max_cross = 0;
  for (auto& pl : plans) {
    used_main += pl.main;
    if (pl.cross) {
      pl.cross_size = *pl.cross;
    } else {
      // Measured again with the final main length, because a text narrowed in a row wraps and
      // becomes taller.
      const MeasureQuery cq =
          row ? MeasureQuery{pl.main, std::nullopt, AvailableSpace::definite(pl.main), inner_cross}
              : MeasureQuery{std::nullopt, pl.main, inner_cross, AvailableSpace::definite(pl.main)};
      const Size m = measure_node(pl.id, cq);
      pl.cross_size = row ? m.height : m.width;
    }
    max_cross = std::max(max_cross, pl.cross_size);
  }
  const double content_main = used_main + pad_main;
  const double content_cross = max_cross + pad_cross;

  if (place) {
    // The extent of the children with padding, which may exceed the node's own size when they
    // overflow or scroll.
    m_nodes[id].content = row ? Size{content_main, content_cross} : Size{content_cross, content_main};
    const double inner_main_final = main_known ? std::max(0.0, *main_known - pad_main) : used_main;
    const double inner_cross_final = cross_known ? std::max(0.0, *cross_known - pad_cross) : max_cross;
    const double remaining = inner_main_final - used_main;
    double offset = pad_main_start;
    double between = s.gap;
    // On overflow `remaining` is negative and children simply start at the padding, whatever the
    // justification.
    if (remaining > 0 && !s.scroll) {
      switch (s.justify) {
        case Justify::center:
          offset += remaining / 2;
          break;
        case Justify::end:
          offset += remaining;
          break;
        case Justify::space_between:
          // With 60 left and three children, each of the two gaps grows by 30. A single child
          // stays at the start.
          if (plans.size() > 1) between += remaining / static_cast<double>(plans.size() - 1);
          break;
        case Justify::start:
          break;
      }
    }
    for (const auto& pl : plans) {
      double cross_pos = pad_cross_start;
      // A child of 40 in 100 starts 30 in; one larger than the space overhangs equally on both
      // sides.
      if (pl.align == Align::center) cross_pos += (inner_cross_final - pl.cross_size) / 2;
      if (pl.align == Align::end) cross_pos += inner_cross_final - pl.cross_size;
      const double w = row ? pl.main : pl.cross_size;
      const double h = row ? pl.cross_size : pl.main;
      // Positions count from the parent's corner, not the root's.
      m_nodes[pl.id].layout = row ? NodeLayout{offset, cross_pos, w, h} : NodeLayout{cross_pos, offset, w, h};
      if (!m_nodes[pl.id].children.empty()) {
        // Both sizes are passed as known, so the child's own pass keeps the size just given to it.
        // Leaves get no pass, and their content size stays empty.
        flex_pass(pl.id, {w, h, AvailableSpace::definite(w), AvailableSpace::definite(h)}, true);
      }
      offset += pl.main + between;
    }
  }
  return row ? Size{content_main, content_cross} : Size{content_cross, content_main};
}

}  // namespace zorv_ui::layout
