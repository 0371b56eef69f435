#pragma once

// Deleters that hand GIO's reference-counted objects back, for the
// std::unique_ptr holders of the desktop settings' and the notification
// service's readers.

#include <gio/gio.h>

namespace veska::platform::detail {

struct UnrefSchemaSource {
  void operator()(GSettingsSchemaSource* source) const { g_settings_schema_source_unref(source); }
};
struct UnrefSchema {
  void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};
struct UnrefObject {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct UnrefVariant {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};

}  // namespace veska::platform::detail
