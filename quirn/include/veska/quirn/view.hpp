#pragma once

/// Views: entities that render themselves into the element tree each frame,
/// beside components (plain values consumed by their render). A view type
/// provides
///
///   AnyElement render(ElementContext& cx, Context<T>& app_cx);
///
/// and is placed in a tree with `view(entity)`. Rendering records the view
/// with its window, so notifying the entity asks that window for a new frame;
/// the view's entity id scopes the element ids inside it.

#include "veska/base/verify.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/element_context.hpp"

namespace veska::quirn {

template <class T>
class View final : public Element {
 public:
  explicit View(Entity<T> entity) : m_entity(std::move(entity)) {}

  LayoutId request_layout(ElementContext& cx) override {
    App* app = cx.app();
    VESKA_VERIFY_MSG(app != nullptr, "a view rendered in a window without an application");
    m_rendered = app->update_entity(m_entity, [&](T& value, Context<T>& app_cx) {
      return AnyElement(value.render(cx, app_cx));
    });
    cx.record_rendered_view(m_entity.id());
    return cx.with_element_id(scope(), [&] { return m_rendered.request_layout(cx); });
  }
  void prepaint(Bounds, ElementContext& cx) override {
    cx.with_element_id(scope(), [&] { m_rendered.prepaint(cx); });
  }
  void paint(Bounds, ElementContext& cx) override {
    cx.with_element_id(scope(), [&] { m_rendered.paint(cx); });
  }

 private:
  ElementId scope() const { return ElementId("view", static_cast<std::int64_t>(m_entity.id().key())); }

  Entity<T> m_entity;
  AnyElement m_rendered;
};

template <class T>
View<T> view(Entity<T> entity) {
  return View<T>(std::move(entity));
}

}  // namespace veska::quirn
