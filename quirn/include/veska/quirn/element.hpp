#pragma once

/// Elements: the per-frame tree every window renders. An element requests
/// its layout, then prepaints (places hitboxes, lays out what it owns) and
/// paints into the frame scene; a frame's tree is built anew each time and
/// keeps state across frames only under element ids.
///
/// Custom elements implement `Element`. Components are plain values with a
/// `render(ElementContext&) &&` that returns an element; they are consumed
/// when the tree is built, like any other child.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "veska/quirn/geometry.hpp"
#include "veska/quirn/layout.hpp"

namespace veska::quirn {

class ElementContext;

/// An element's name within its parent: a name, a number, or a name with an
/// index (one row of a list).
class ElementId {
 public:
  ElementId(const char* name) : m_name(name) { m_hash = compute_hash(); }  // NOLINT: ids are written as literals
  ElementId(std::string name) : m_name(std::move(name)) { m_hash = compute_hash(); }  // NOLINT
  ElementId(std::int64_t number) : m_number(number), m_has_number(true) { m_hash = compute_hash(); }  // NOLINT
  ElementId(int number) : ElementId(static_cast<std::int64_t>(number)) {}  // NOLINT
  ElementId(std::string name, std::int64_t index) : m_name(std::move(name)), m_number(index), m_has_number(true) {
    m_hash = compute_hash();
  }

  const std::string& name() const { return m_name; }
  std::optional<std::int64_t> number() const { return m_has_number ? std::optional(m_number) : std::nullopt; }
  /// "name", "7" or "name-7".
  std::string to_string() const;
  /// Computed once: an element's id is hashed each time its subtree is entered.
  std::uint64_t hash() const { return m_hash; }
  friend bool operator==(const ElementId&, const ElementId&) = default;

 private:
  std::uint64_t compute_hash() const;

  std::string m_name;
  std::int64_t m_number = 0;
  bool m_has_number = false;
  std::uint64_t m_hash = 0;  // follows from the members above, so equality may compare it too
};

/// An element's id path from the window's root: the ids of its ancestors
/// that have one, then its own. State is kept under it across frames.
struct GlobalElementId {
  std::uint64_t hash = 0;
  friend bool operator==(const GlobalElementId&, const GlobalElementId&) = default;
};

namespace detail {

/// Memory for the objects a frame's tree is made of (elements, their child
/// lists): a tree is built and dropped every frame, and blocks of the sizes it
/// dropped are taken again by the next one from the thread's own free lists,
/// without the allocator's bins. Large blocks go to the allocator.
void* allocate_element_block(std::size_t size);
void free_element_block(void* block, std::size_t size) noexcept;

/// An allocator over those blocks, for a tree's per-element lists.
template <class T>
struct ElementAllocator {
  using value_type = T;
  ElementAllocator() = default;
  template <class U>
  ElementAllocator(const ElementAllocator<U>&) noexcept {}  // NOLINT: rebinding converts implicitly
  T* allocate(std::size_t n) { return static_cast<T*>(allocate_element_block(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { free_element_block(p, n * sizeof(T)); }
  template <class U>
  friend bool operator==(const ElementAllocator&, const ElementAllocator<U>&) noexcept {
    return true;
  }
};

}  // namespace detail

/// The custom-element interface.
class Element {
 public:
  virtual ~Element() = default;

  // Elements live one frame: their memory comes back to the next frame's.
  // (A virtual destructor hands the derived type's size to the delete.)
  static void* operator new(std::size_t size) { return detail::allocate_element_block(size); }
  static void operator delete(void* block, std::size_t size) noexcept { detail::free_element_block(block, size); }
  static void* operator new(std::size_t size, std::align_val_t align) { return ::operator new(size, align); }
  static void operator delete(void* block, std::align_val_t align) noexcept { ::operator delete(block, align); }
  static void* operator new(std::size_t, void* place) noexcept { return place; }
  static void operator delete(void*, void*) noexcept {}

  /// Adds the element's layout node (with its children's) to the frame.
  virtual LayoutId request_layout(ElementContext& cx) = 0;
  /// After layout: `bounds` are the element's laid-out bounds in window
  /// coordinates. Place hitboxes, prepaint children.
  virtual void prepaint(Bounds bounds, ElementContext& cx) = 0;
  /// Draws into the scene and registers input listeners for this frame.
  virtual void paint(Bounds bounds, ElementContext& cx) = 0;
  /// The element's own id, if it has one (checked for duplicates among siblings).
  virtual const ElementId* element_id() const { return nullptr; }
};

/// A type-erased element with the bookkeeping of the three phases: its
/// layout node and its bounds once prepainted.
class AnyElement {
 public:
  AnyElement() = default;
  explicit AnyElement(std::unique_ptr<Element> element) : m_element(std::move(element)) {}

  /// Builders and components convert implicitly; the builder is consumed.
  template <class T>
    requires(!std::same_as<std::remove_cvref_t<T>, AnyElement> &&
             (std::derived_from<std::remove_cvref_t<T>, Element> || requires(std::remove_cvref_t<T>&& t, ElementContext& cx) {
               { std::move(t).render(cx) };
             }))
  AnyElement(T&& value);  // NOLINT: implicit by design

  explicit operator bool() const { return m_element != nullptr; }

  LayoutId request_layout(ElementContext& cx);
  /// Reads the laid-out bounds (plus the current element offset) and prepaints.
  void prepaint(ElementContext& cx);
  void paint(ElementContext& cx);
  /// Lays the element out on its own in `available` space (it must not have
  /// requested a layout this frame yet) and prepaints it at `origin`: how
  /// popovers, menus and other anchored content are placed.
  Size layout_as_root(AvailableSize available, ElementContext& cx);
  void prepaint_at(Point origin, ElementContext& cx);

  /// The element's bounds in window coordinates, once prepainted.
  Bounds bounds() const { return m_bounds; }
  LayoutId layout_id() const { return m_layout; }
  Element* get() const { return m_element.get(); }

 private:
  std::unique_ptr<Element> m_element;
  LayoutId m_layout = 0;
  Bounds m_bounds;
  bool m_laid_out = false;
  bool m_hidden = false;
};

/// Renders a component (a plain value with `render`) when the tree is laid out.
template <class C>
class ComponentElement final : public Element {
 public:
  explicit ComponentElement(C component) : m_component(std::move(component)) {}
  LayoutId request_layout(ElementContext& cx) override {
    m_rendered = AnyElement(std::move(m_component).render(cx));
    return m_rendered.request_layout(cx);
  }
  void prepaint(Bounds, ElementContext& cx) override { m_rendered.prepaint(cx); }
  void paint(Bounds, ElementContext& cx) override { m_rendered.paint(cx); }

 private:
  C m_component;
  AnyElement m_rendered;
};

template <class T>
  requires(!std::same_as<std::remove_cvref_t<T>, AnyElement> &&
           (std::derived_from<std::remove_cvref_t<T>, Element> || requires(std::remove_cvref_t<T>&& t, ElementContext& cx) {
             { std::move(t).render(cx) };
           }))
AnyElement::AnyElement(T&& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::derived_from<V, Element>) {
    m_element = std::make_unique<V>(std::move(value));
  } else {
    m_element = std::make_unique<ComponentElement<V>>(std::move(value));
  }
}

}  // namespace veska::quirn
