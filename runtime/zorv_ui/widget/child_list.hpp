#pragma once
// Borrowed lists of a widget's direct children. A list is built for one call and dropped before
// it returns; building one never allocates: it either views the widget's own vector of owned
// children or holds up to four pointers to children kept in separate members.
#include <array>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <type_traits>

namespace zorv_ui::widget {

class Widget;

template <bool Mutable>
class BasicChildList {
 public:
  using Ref = std::conditional_t<Mutable, Widget&, const Widget&>;
  using Ptr = std::conditional_t<Mutable, Widget*, const Widget*>;
  static constexpr std::size_t kInline = 4;

  BasicChildList() = default;
  // Views owned children; null entries are skipped.
  BasicChildList(std::span<const std::unique_ptr<Widget>> owned) : m_owned(owned), m_use_span(true) {}
  // At most four children held in separate members; null pointers are skipped.
  BasicChildList(std::initializer_list<Ptr> few) {
    for (Ptr p : few) {
      if (p != nullptr && m_count < kInline) m_few[m_count++] = p;
    }
  }
  // One optional child (a pane's content tree before and after its first build).
  static BasicChildList single(const std::unique_ptr<Widget>& child) {
    return BasicChildList(std::span<const std::unique_ptr<Widget>>(&child, child ? 1 : 0));
  }

  class iterator {
   public:
    iterator(const BasicChildList* list, std::size_t i) : m_list(list), m_i(i) { skip(); }
    Ref operator*() const { return m_list->at(m_i); }
    iterator& operator++() {
      ++m_i;
      skip();
      return *this;
    }
    bool operator==(const iterator& o) const { return m_i == o.m_i; }

   private:
    void skip() {
      while (m_i < m_list->raw_size() && !m_list->present(m_i)) ++m_i;
    }
    const BasicChildList* m_list;
    std::size_t m_i;
  };

  [[nodiscard]] iterator begin() const { return iterator(this, 0); }
  [[nodiscard]] iterator end() const { return iterator(this, raw_size()); }
  [[nodiscard]] bool empty() const { return begin() == end(); }
  [[nodiscard]] std::size_t raw_size() const { return m_use_span ? m_owned.size() : m_count; }

 private:
  [[nodiscard]] bool present(std::size_t i) const { return m_use_span ? m_owned[i] != nullptr : true; }
  [[nodiscard]] Ref at(std::size_t i) const {
    if (m_use_span) return *m_owned[i];
    return *m_few[i];
  }

  std::span<const std::unique_ptr<Widget>> m_owned;
  std::array<Ptr, kInline> m_few{};
  std::size_t m_count = 0;
  bool m_use_span = false;
};

using ChildList = BasicChildList<false>;
using ChildListMut = BasicChildList<true>;

// A non-owning callable reference, for visitors passed down a call.
template <typename Signature>
class FunctionRef;

template <typename R, typename... Args>
class FunctionRef<R(Args...)> {
 public:
  template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef>)
  FunctionRef(F&& f)  // NOLINT(google-explicit-constructor)
      : m_object(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        m_call([](void* o, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<Args>(args)...);
        }) {}
  R operator()(Args... args) const { return m_call(m_object, std::forward<Args>(args)...); }

 private:
  void* m_object;
  R (*m_call)(void*, Args...);
};

}  // namespace zorv_ui::widget
