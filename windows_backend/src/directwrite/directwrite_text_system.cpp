// The DirectWrite text system's fonts and metrics: added font data becomes
// in-memory font files of one ever-growing font set, the custom collection
// and the emoji fallback are rebuilt from it on every registration, and a
// description resolves through the custom collection, then the system's
// (refreshed once when nothing matches, so newly installed fonts are seen).

#include <windows.h>

#include <dwrite_3.h>
#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <utility>

#include "directwrite/directwrite_state.hpp"
#include "directwrite/font_names.hpp"
#include "veska/quirn/fatal.hpp"
#include "windows/wide_text.hpp"

namespace veska::windows_backend {

namespace {

// Resolves font descriptions to ids, registers font data and answers metric and line-break
// questions for them. create() prepares the factory, loader, font set builder and both
// collections; add_fonts() feeds the builder and swaps in a new custom collection; font_id() turns
// a description into an index into `state.fonts`, which the metric methods take. Fonts are only
// ever appended here, so an id stays valid once given out. Metric and name queries share the lock,
// while registering fonts and selecting a description for the first time take it exclusively. The
// helpers take no lock on the state themselves and rely on their caller's.
constexpr std::wstring_view k_system_ui_font = L".SystemUIFont";

// Converts with saturation, because casting a float outside the integer's range is undefined
// behaviour in C++. Fractions are cut off, so 700.9 becomes 700, and NaN becomes 0.
DWRITE_FONT_WEIGHT converted_weight(float weight) {
  if (std::isnan(weight)) return static_cast<DWRITE_FONT_WEIGHT>(0);
  // As a float the literal rounds up to 2147483648, one more than an int32 holds, so `>=` catches
  // every value that the cast below could not represent.
  if (weight >= 2147483647.0F) return static_cast<DWRITE_FONT_WEIGHT>(std::numeric_limits<std::int32_t>::max());
  if (weight <= -2147483648.0F) return static_cast<DWRITE_FONT_WEIGHT>(std::numeric_limits<std::int32_t>::min());
  return static_cast<DWRITE_FONT_WEIGHT>(static_cast<std::int32_t>(weight));
}

DWRITE_FONT_STYLE converted_style(quirn::FontStyle style) {
  switch (style) {
    case quirn::FontStyle::Italic:
      return DWRITE_FONT_STYLE_ITALIC;
    case quirn::FontStyle::Oblique:
      return DWRITE_FONT_STYLE_OBLIQUE;
    case quirn::FontStyle::Normal:
      break;
  }
  return DWRITE_FONT_STYLE_NORMAL;
}

void log_failure(std::string_view step, HRESULT code) {
  k_direct_write_log.error(std::string(step) + ": " + describe_error(code));
}

std::string safe_utf8(std::wstring_view text) {
  // Lone surrogates become U+FFFD rather than failing the name.
  std::wstring fixed(text);
  for (std::size_t i = 0; i < fixed.size(); ++i) {
    const wchar_t c = fixed[i];
    // A high surrogate directly followed by a low one is a valid pair, and both units are skipped.
    // D83D DE00 stays as it is, while D83D 0041 becomes FFFD 0041.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < fixed.size() && fixed[i + 1] >= 0xDC00 && fixed[i + 1] <= 0xDFFF) {
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      fixed[i] = 0xFFFD;
    }
  }
  // Should the conversion fail all the same, the caller gets an empty string and no error.
  return from_wide(fixed).value_or(std::string());
}

DWRITE_FONT_FEATURE_TAG feature_tag(const std::string& tag) {
  // Starts from spaces because OpenType tags always have four characters: "ss1" becomes "ss1 ".
  // Anything after the fourth character is ignored.
  unsigned char bytes[4] = {' ', ' ', ' ', ' '};
  for (std::size_t i = 0; i < 4 && i < tag.size(); ++i) bytes[i] = static_cast<unsigned char>(tag[i]);
  return static_cast<DWRITE_FONT_FEATURE_TAG>(DWRITE_MAKE_OPENTYPE_TAG(bytes[0], bytes[1], bytes[2], bytes[3]));
}

/// A collection's faces of a family that match the weight and style, best
/// first: through the collection's font set, or where the system gives none
/// (Wine's collections have no sets) through the family's own matching.
/// Each face that cannot be made is logged and left out; an error only when
/// the first face of the family cannot be made, for the fallback's sake.
struct MatchingFaces {
  std::vector<DwPtr<IDWriteFontFace3>> faces;
  // Stays S_OK when the family does not exist or the matching itself fails. An empty `faces`
  // together with S_OK therefore means that there is nothing to use, not that a face broke.
  HRESULT first_failure = S_OK;
};

// `family` has to be the name the collection knows, so callers pass aliases through lookup_family
// first. Stretch is always asked for as normal.
MatchingFaces matching_faces(IDWriteFontCollection1& collection, const std::wstring& family,
                             DWRITE_FONT_WEIGHT weight, DWRITE_FONT_STYLE style) {
  MatchingFaces out;
  const auto note = [&](HRESULT hr, std::size_t index) {
    log_failure("creating a font face", hr);
    // Only the best match's failure is kept. Later faces may still succeed, so a caller looks at
    // `faces` first and at this code only when there are none.
    if (index == 0) out.first_failure = hr;
  };
  DwPtr<IDWriteFontSet> set;
  // A collection that has a set is answered from it alone: if its matching fails or finds nothing,
  // the path by family below is not tried as well.
  if (SUCCEEDED(collection.GetFontSet(set.GetAddressOf())) && set) {
    DwPtr<IDWriteFontSet> matching;
    const HRESULT hr = set->GetMatchingFonts_(family.c_str(), weight, DWRITE_FONT_STRETCH_NORMAL, style,
                                              matching.GetAddressOf());
    if (FAILED(hr) || !matching) {
      log_failure("matching fonts", FAILED(hr) ? hr : E_POINTER);
      return out;
    }
    for (UINT32 i = 0; i < matching->GetFontCount(); ++i) {
      DwPtr<IDWriteFontFaceReference> reference;
      DwPtr<IDWriteFontFace3> face;
      HRESULT step = matching->GetFontFaceReference(i, reference.GetAddressOf());
      if (SUCCEEDED(step)) step = reference->CreateFontFace(face.GetAddressOf());
      if (FAILED(step)) {
        note(step, i);
        continue;
      }
      out.faces.push_back(std::move(face));
    }
    return out;
  }
  UINT32 index = 0;
  BOOL exists = FALSE;
  // An unknown family is an ordinary outcome, since find_font asks one collection after the other,
  // so it is not logged.
  if (FAILED(collection.FindFamilyName(family.c_str(), &index, &exists)) || !exists) return out;
  DwPtr<IDWriteFontFamily1> found;
  DwPtr<IDWriteFontList> fonts;
  HRESULT hr = collection.GetFontFamily(index, found.GetAddressOf());
  if (SUCCEEDED(hr)) hr = found->GetMatchingFonts(weight, DWRITE_FONT_STRETCH_NORMAL, style, fonts.GetAddressOf());
  if (FAILED(hr) || !fonts) {
    log_failure("matching fonts", FAILED(hr) ? hr : E_POINTER);
    return out;
  }
  for (UINT32 i = 0; i < fonts->GetFontCount(); ++i) {
    DwPtr<IDWriteFont> font;
    DwPtr<IDWriteFontFace> face;
    DwPtr<IDWriteFontFace3> face3;
    HRESULT step = fonts->GetFont(i, font.GetAddressOf());
    if (SUCCEEDED(step)) step = font->CreateFontFace(face.GetAddressOf());
    // The older interfaces hand out a plain font face, while the rest of the text system works
    // with IDWriteFontFace3. A face that does not offer it counts as one that could not be made.
    if (SUCCEEDED(step)) step = face.As(&face3);
    if (FAILED(step)) {
      note(step, i);
      continue;
    }
    out.faces.push_back(std::move(face3));
  }
  return out;
}

/// One family's coverage added to a fallback builder: whether a mapping was
/// added, or the failure that ends the caller's build.
std::expected<bool, DirectWriteError> add_family_mapping(IDWriteFontFallbackBuilder& builder,
                                                         IDWriteFontCollection1& collection,
                                                         const std::wstring& family) {
  // The family's coverage is read from a single face, the best match at normal weight and upright
  // style. Characters that only its other faces have get no mapping.
  MatchingFaces matching = matching_faces(collection, family, DWRITE_FONT_WEIGHT_NORMAL, DWRITE_FONT_STYLE_NORMAL);
  if (matching.faces.empty()) {
    // A broken face is an error for the caller, but a family that is simply absent gives false.
    // This lets add_fonts ask for the emoji family even when no emoji font has been added.
    if (FAILED(matching.first_failure)) {
      return std::unexpected(failure(matching.first_failure, "Creating the fallback family's face"));
    }
    return false;
  }
  const DwPtr<IDWriteFontFace3>& face = matching.faces.front();
  HRESULT hr = S_OK;
  UINT32 count = 0;
  face->GetUnicodeRanges(0, nullptr, &count);  // "buffer too small" is expected
  // A face without any ranges has nothing to map, and calling again with a count of zero would
  // fetch nothing.
  if (count == 0) return false;
  std::vector<DWRITE_UNICODE_RANGE> ranges(count);
  if (FAILED(hr = face->GetUnicodeRanges(count, ranges.data(), &count))) {
    log_failure("reading the fallback family's ranges", hr);
    return false;
  }
  const WCHAR* names[] = {family.c_str()};
  // The collection goes along with the name because the family may exist only there and not among
  // the system's fonts. The final 1.0 leaves the fallback glyphs at their normal size.
  if (FAILED(hr = builder.AddMapping(ranges.data(), count, names, 1, &collection, nullptr, nullptr, 1.0F))) {
    return std::unexpected(failure(hr, "Adding the fallback family's mapping"));
  }
  return true;
}

/// Appends the system fallback and creates the fallback.
std::expected<DwPtr<IDWriteFontFallback>, DirectWriteError> finish_fallback(IDWriteFactory5& factory,
                                                                           IDWriteFontFallbackBuilder& builder) {
  DwPtr<IDWriteFontFallback> system;
  HRESULT hr = factory.GetSystemFontFallback(system.GetAddressOf());
  if (FAILED(hr)) return std::unexpected(failure(hr, "Getting the system font fallback"));
  // Must come after the caller's own mappings: they are listed in the order they are added, and
  // the caller's are meant to stand ahead of the system's.
  if (FAILED(hr = builder.AddMappings(system.Get()))) {
    // A system that cannot append its own fallback (Wine) keeps ours alone:
    // the emoji still map, other characters go to the format's own fonts.
    if (hr != E_NOTIMPL) return std::unexpected(failure(hr, "Adding the system font fallback"));
    // The flag is shared by the whole process, so the message appears once however many fallbacks
    // are built. The build itself goes on after it each time.
    static std::once_flag said;
    std::call_once(said, [&] { log_failure("Adding the system font fallback", hr); });
  }
  DwPtr<IDWriteFontFallback> made;
  if (FAILED(hr = builder.CreateFontFallback(made.GetAddressOf()))) {
    return std::unexpected(failure(hr, "Creating the font fallback"));
  }
  return made;
}

// Names come back in collection order, each in the given locale or else in en-US. A family whose
// name cannot be read is logged and left out, so positions in the result need not match family
// indices. A null collection gives an empty list.
std::vector<std::string> collection_family_names(IDWriteFontCollection1* collection, const std::wstring& locale) {
  std::vector<std::string> names;
  if (collection == nullptr) return names;
  const UINT32 count = collection->GetFontFamilyCount();
  for (UINT32 i = 0; i < count; ++i) {
    DwPtr<IDWriteFontFamily1> family;
    DwPtr<IDWriteLocalizedStrings> strings;
    HRESULT hr = collection->GetFontFamily(i, family.GetAddressOf());
    if (SUCCEEDED(hr)) hr = family->GetFamilyNames(strings.GetAddressOf());
    if (FAILED(hr)) {
      log_failure("reading a family's names", hr);
      continue;
    }
    auto name = localized_name(*strings.Get(), locale);
    if (!name) {
      k_direct_write_log.error("reading a family's name: " + to_error(name.error()).message());
      continue;
    }
    names.push_back(std::move(*name));
  }
  return names;
}

// Adds a new entry to `state.fonts` on every success and does not look for an earlier one, so
// callers check `font_ids` first. It returns at the first usable face; a face that cannot be set
// up is logged and the next best one is tried.
std::optional<quirn::FontId> find_font(DirectWriteTextSystem::State& state, const quirn::FontDescription& description) {
  const std::wstring family = state.lookup_family(to_wide(description.family));
  // Added fonts come first, so a registered family wins over an installed one of the same name,
  // even if the installed one would match weight or style better.
  IDWriteFontCollection1* collections[] = {state.custom_collection.Get(), state.system_collection.Get()};
  for (IDWriteFontCollection1* collection : collections) {
    if (collection == nullptr) continue;
    MatchingFaces matching = matching_faces(*collection, family, converted_weight(description.weight),
                                            converted_style(description.style));
    for (DwPtr<IDWriteFontFace3>& face : matching.faces) {
      HRESULT hr = S_OK;
      DwPtr<IDWriteTypography> typography;
      if (FAILED(hr = state.components.factory->CreateTypography(typography.GetAddressOf()))) {
        log_failure("creating typography", hr);
        continue;
      }
      // Tracks the three ligature and contextual features, which count as on until the description
      // sets them to 0. They are added after the loop over the requested features, so that each
      // typography states them explicitly.
      bool liga = true;
      bool clig = true;
      bool calt = true;
      bool added = true;
      for (const quirn::FontFeature& feature : description.features) {
        // Cut to four characters just as feature_tag does, so that both agree on which feature a
        // longer string means.
        const std::string_view tag = std::string_view(feature.tag).substr(0, 4);
        // Switching one of the three off only clears its flag here. A description with "calt" = 0
        // thus ends with liga 1, clig 1 and calt 0, and the tag is not added twice with different
        // values.
        if (feature.value == 0 && (tag == "liga" || tag == "clig" || tag == "calt")) {
          (tag == "liga" ? liga : tag == "clig" ? clig : calt) = false;
          continue;
        }
        if (FAILED(hr = typography->AddFontFeature({feature_tag(feature.tag), feature.value}))) {
          added = false;
          break;
        }
      }
      for (const auto& [tag, on] : {std::pair{"liga", liga}, std::pair{"clig", clig}, std::pair{"calt", calt}}) {
        if (!added) break;
        if (FAILED(hr = typography->AddFontFeature({feature_tag(tag), on ? 1U : 0U}))) added = false;
      }
      // `hr` still holds the failure from whichever of the two loops stopped. The face is given up
      // rather than used with only part of its features.
      if (!added) {
        log_failure("setting font features", hr);
        continue;
      }

      DwPtr<IDWriteFontFallback> fallback;
      // The fallback families are looked up in the system collection alone, so without one no
      // fallback is built.
      if (description.fallbacks && !description.fallbacks->empty() && state.system_collection) {
        // Run as a lambda so that any failed step can simply return. `fallback` then stays null,
        // and the font itself is still added and used.
        [&] {
          DwPtr<IDWriteFontFallbackBuilder> builder;
          const HRESULT step = state.components.factory->CreateFontFallbackBuilder(builder.GetAddressOf());
          if (FAILED(step)) {
            log_failure("building the font's fallback", step);
            return;
          }
          bool mapped = false;
          for (const std::string& name : *description.fallbacks) {
            auto added_mapping = add_family_mapping(*builder.Get(), *state.system_collection.Get(), to_wide(name));
            if (!added_mapping) {
              log_failure("building the font's fallback", added_mapping.error().code);
              return;
            }
            // A family with nothing to map is passed over. One that maps is enough to build the
            // fallback, and if none does, the font goes without.
            mapped = mapped || *added_mapping;
          }
          if (!mapped) return;
          auto made = finish_fallback(*state.components.factory.Get(), *builder.Get());
          if (!made) {
            log_failure("building the font's fallback", made.error().code);
            return;
          }
          fallback = std::move(*made);
        }();
      }

      // The id is the index the new entry is about to get, so it must be read before the
      // push_back.
      const auto id = static_cast<quirn::FontId>(state.fonts.size());
      // Has to be taken before the face is moved into the FontInfo on the next line, which leaves
      // `face` empty.
      IUnknown* identity = com_identity(face.Get());
      state.fonts.push_back(FontInfo{std::move(face), typography, collection, family, fallback});
      // The key is a plain pointer without a reference of its own. It stays valid because the
      // FontInfo just stored holds the face, so an entry in `fonts` must not be dropped without
      // dropping this one.
      state.face_ids[identity] = id;
      return id;
    }
  }
  return std::nullopt;
}

/// The file's own family name, read from a font set of that file alone.
std::optional<std::wstring> file_family(IDWriteFactory5& factory, IDWriteFontFile* file) {
  DwPtr<IDWriteFontSetBuilder1> builder;
  DwPtr<IDWriteFontSet> set;
  DwPtr<IDWriteFontCollection1> collection;
  DwPtr<IDWriteFontFamily1> family;
  DwPtr<IDWriteLocalizedStrings> names;
  // The order matters: each step uses the object made by the one before, and the chain stops at
  // the first failure. The count is checked before family 0 is asked for. Whatever fails, the
  // caller only learns that the name is unknown.
  if (FAILED(factory.CreateFontSetBuilder(builder.GetAddressOf())) || FAILED(builder->AddFontFile(file)) ||
      FAILED(builder->CreateFontSet(set.GetAddressOf())) ||
      FAILED(factory.CreateFontCollectionFromFontSet(set.Get(), collection.GetAddressOf())) ||
      collection->GetFontFamilyCount() == 0 || FAILED(collection->GetFontFamily(0, family.GetAddressOf())) ||
      FAILED(family->GetFamilyNames(names.GetAddressOf()))) {
    return std::nullopt;
  }
  auto name = localized_name(*names.Get(), L"en-US");
  if (!name) return std::nullopt;
  return to_wide(*name);
}

/// A font set of the file alone.
DwPtr<IDWriteFontSet> file_set(IDWriteFactory5& factory, IDWriteFontFile* file) {
  DwPtr<IDWriteFontSetBuilder1> builder;
  DwPtr<IDWriteFontSet> set;
  if (FAILED(factory.CreateFontSetBuilder(builder.GetAddressOf())) || FAILED(builder->AddFontFile(file)) ||
      FAILED(builder->CreateFontSet(set.GetAddressOf()))) {
    return nullptr;
  }
  return set;
}

const wchar_t* weight_name(int weight) {
  constexpr const wchar_t* k_names[] = {L"Thin", L"ExtraLight", L"Light",     L"Regular", L"Medium",
                                        L"SemiBold", L"Bold",   L"ExtraBold", L"Black"};
  // Hundreds map to consecutive names: 400 / 100 = 4 picks the fourth, Regular. The clamp keeps
  // the index inside the table, so 50 gives Thin and 950 gives Black.
  return k_names[std::clamp(weight / 100, 1, 9) - 1];
}

/// Adds the instances of a variable face's weight axis to the font set, so
/// that a line asking for a weight gets that instance from DirectWrite's
/// matching, as FreeType sets the axis on Linux. Each instance carries the
/// file's own properties with its weight and face names. A system whose
/// set already lists the face's named instances needs none of ours; one
/// that refuses them (Wine 8 answers E_NOTIMPL to a reference with
/// properties and does not vary outlines) keeps the default instance for
/// every weight, as before, and says so once.
void add_weight_instances(DirectWriteTextSystem::State& state, IDWriteFontFile* file) {
  // One refusal is taken to hold for later files too, so they skip the work and the message is not
  // repeated.
  if (state.weight_instances_refused) return;
  DirectWriteComponents& c = state.components;
  DwPtr<IDWriteFactory6> factory;
  DwPtr<IDWriteFontResource> resource;
  // The axis interfaces need IDWriteFactory6. Where the system lacks it, the function leaves
  // without logging, and the file stays as add_fonts added it.
  if (FAILED(c.factory.As(&factory)) || FAILED(factory->CreateFontResource(file, 0, resource.GetAddressOf()))) return;
  const UINT32 axes = resource->GetFontAxisCount();
  // Zero axes means there is nothing to vary. The upper limit bounds the two arrays, whose size
  // comes from the font file.
  if (axes == 0 || axes > 64) return;
  std::vector<DWRITE_FONT_AXIS_VALUE> defaults(axes);
  std::vector<DWRITE_FONT_AXIS_RANGE> ranges(axes);
  if (FAILED(resource->GetDefaultFontAxisValues(defaults.data(), axes)) ||
      FAILED(resource->GetFontAxisRanges(ranges.data(), axes))) {
    return;
  }
  const auto weight_axis = std::ranges::find(ranges, DWRITE_FONT_AXIS_TAG_WEIGHT, &DWRITE_FONT_AXIS_RANGE::axisTag);
  if (weight_axis == ranges.end()) return;
  // The same position is used in both arrays, and for writing the weight further down. The check
  // below therefore makes sure that the defaults hold the weight at this position too, and
  // otherwise takes the range's minimum as the default.
  const auto axis = static_cast<std::size_t>(weight_axis - ranges.begin());
  const std::vector<int> weights = weight_instances(weight_axis->minValue, weight_axis->maxValue,
                                                    defaults[axis].axisTag == DWRITE_FONT_AXIS_TAG_WEIGHT
                                                        ? defaults[axis].value
                                                        : weight_axis->minValue);
  if (weights.empty()) return;
  const DwPtr<IDWriteFontSet> own = file_set(*c.factory.Get(), file);
  // A single entry is required because only face 0 is varied, and its properties are read from
  // entry 0 of this set. Several entries mean several faces or instances that the set lists
  // already.
  if (!own || own->GetFontCount() != 1) return;

  // The file's own properties, but for its weight and the names of its face.
  std::vector<std::pair<DWRITE_FONT_PROPERTY_ID, std::pair<std::wstring, std::wstring>>> kept;
  std::wstring family;
  // Walks every property id known to this interface level. The five skipped ones are those that
  // differ between weights and are written anew for each instance in the last loop.
  for (int id = DWRITE_FONT_PROPERTY_ID_WEIGHT_STRETCH_STYLE_FAMILY_NAME; id < DWRITE_FONT_PROPERTY_ID_TOTAL_RS3; ++id) {
    const auto property = static_cast<DWRITE_FONT_PROPERTY_ID>(id);
    if (property == DWRITE_FONT_PROPERTY_ID_WEIGHT || property == DWRITE_FONT_PROPERTY_ID_WEIGHT_STRETCH_STYLE_FACE_NAME ||
        property == DWRITE_FONT_PROPERTY_ID_TYPOGRAPHIC_FACE_NAME || property == DWRITE_FONT_PROPERTY_ID_FULL_NAME ||
        property == DWRITE_FONT_PROPERTY_ID_POSTSCRIPT_NAME) {
      continue;
    }
    BOOL exists = FALSE;
    DwPtr<IDWriteLocalizedStrings> values;
    if (FAILED(own->GetPropertyValues(0, property, &exists, values.GetAddressOf())) || !exists || !values) continue;
    // Both limits bound the work and memory that strings from the font file can cause. A string
    // that is too long is skipped, and the property's other translations are still taken.
    for (UINT32 i = 0; i < values->GetCount() && i < 64; ++i) {
      UINT32 locale_length = 0;
      UINT32 length = 0;
      if (FAILED(values->GetLocaleNameLength(i, &locale_length)) || FAILED(values->GetStringLength(i, &length)) ||
          length > 1024 || locale_length > 1024) {
        continue;
      }
      // One extra element makes room for the terminator that DirectWrite writes. The resize below
      // cuts it off again, so the strings compare and join without a trailing zero.
      std::wstring locale(locale_length + 1, L'\0');
      std::wstring value(length + 1, L'\0');
      if (FAILED(values->GetLocaleName(i, locale.data(), locale_length + 1)) ||
          FAILED(values->GetString(i, value.data(), length + 1))) {
        continue;
      }
      locale.resize(locale_length);
      value.resize(length);
      // Remembers the first family name listed, whatever its language, for building the full
      // names. It must be copied before the next line moves `value` away.
      if (property == DWRITE_FONT_PROPERTY_ID_WEIGHT_STRETCH_STYLE_FAMILY_NAME && family.empty()) family = value;
      kept.push_back({property, {std::move(value), std::move(locale)}});
    }
  }
  // Wine's sets answer few properties: the names, stretch and style come
  // from the file's own family and face where the set has none.
  DwPtr<IDWriteFontFaceReference> own_reference;
  DwPtr<IDWriteFontFace3> own_face;
  if (FAILED(own->GetFontFaceReference(0, own_reference.GetAddressOf())) ||
      FAILED(own_reference->CreateFontFace(own_face.GetAddressOf()))) {
    return;
  }
  if (family.empty()) family = file_family(*c.factory.Get(), file).value_or(std::wstring());
  // Without a family name the instances could not be found by any description, so none are added.
  if (family.empty()) return;
  const auto given = [&](DWRITE_FONT_PROPERTY_ID id) {
    return std::ranges::find(kept, id, [](const auto& property) { return property.first; }) != kept.end();
  };
  for (const DWRITE_FONT_PROPERTY_ID id : {DWRITE_FONT_PROPERTY_ID_WEIGHT_STRETCH_STYLE_FAMILY_NAME,
                                           DWRITE_FONT_PROPERTY_ID_TYPOGRAPHIC_FAMILY_NAME,
                                           DWRITE_FONT_PROPERTY_ID_WIN32_FAMILY_NAME}) {
    // Fills only the gaps, so a family name the file states itself is not overridden.
    if (!given(id)) kept.push_back({id, {family, L"en-us"}});
  }
  if (!given(DWRITE_FONT_PROPERTY_ID_STRETCH)) {
    // Font properties are text, so the numeric stretch is passed as its decimal digits. The locale
    // stays empty because the value is not in a language.
    kept.push_back({DWRITE_FONT_PROPERTY_ID_STRETCH, {std::to_wstring(own_face->GetStretch()), L""}});
  }
  if (!given(DWRITE_FONT_PROPERTY_ID_STYLE)) {
    kept.push_back({DWRITE_FONT_PROPERTY_ID_STYLE, {std::to_wstring(own_face->GetStyle()), L""}});
  }

  for (const int weight : weights) {
    // Starts from the defaults so that other axes, such as width or slant, keep their default
    // position and only the weight moves.
    std::vector<DWRITE_FONT_AXIS_VALUE> values = defaults;
    values[axis] = {DWRITE_FONT_AXIS_TAG_WEIGHT, static_cast<FLOAT>(weight)};
    DwPtr<IDWriteFontFaceReference1> reference;
    HRESULT hr = factory->CreateFontFaceReference(file, 0, DWRITE_FONT_SIMULATIONS_NONE, values.data(), axes,
                                                  reference.GetAddressOf());
    const std::wstring weight_text = std::to_wstring(weight);
    const std::wstring face = weight_name(weight);
    const std::wstring full = family + L" " + face;
    std::vector<DWRITE_FONT_PROPERTY> properties;
    // The properties hold bare pointers into `kept` and the strings above. All of these must stay
    // alive and unchanged until the builder has been called.
    for (const auto& [id, text] : kept) properties.push_back({id, text.first.c_str(), text.second.c_str()});
    properties.push_back({DWRITE_FONT_PROPERTY_ID_WEIGHT, weight_text.c_str(), L""});
    properties.push_back({DWRITE_FONT_PROPERTY_ID_WEIGHT_STRETCH_STYLE_FACE_NAME, face.c_str(), L"en-us"});
    properties.push_back({DWRITE_FONT_PROPERTY_ID_TYPOGRAPHIC_FACE_NAME, face.c_str(), L"en-us"});
    properties.push_back({DWRITE_FONT_PROPERTY_ID_FULL_NAME, full.c_str(), L"en-us"});
    if (SUCCEEDED(hr)) {
      hr = c.builder->AddFontFaceReference_(reference.Get(), properties.data(), static_cast<UINT32>(properties.size()));
    }
    if (FAILED(hr)) {
      // Instances added before the refusal remain in the builder; only the remaining weights and
      // later files go without.
      state.weight_instances_refused = hr;
      k_direct_write_log.info("the variable faces' weight instances are refused (" + describe_error(hr) +
                              "): every weight draws the default instance");
      return;
    }
    ++state.weight_instances_added;
  }
}

std::expected<DwPtr<IDWriteFontCollection1>, DirectWriteError> fresh_system_collection(IDWriteFactory5& factory) {
  DwPtr<IDWriteFontCollection1> collection;
  // The first argument leaves out fonts that would have to be downloaded, and the last asks
  // DirectWrite to check for changes. That check is what makes newly installed fonts visible to
  // select_font's second try.
  const HRESULT hr = factory.GetSystemFontCollection(FALSE, collection.GetAddressOf(), TRUE);
  if (FAILED(hr)) return std::unexpected(failure(hr));
  // Success without a collection is treated as a failure, so callers can use the returned pointer
  // without checking it.
  if (!collection) return std::unexpected(failure(E_FAIL, "Failed to get system font collection"));
  return collection;
}

}  // namespace

// A range of 300 to 700 with a default of 400 gives 300, 500, 600 and 700. A range that holds only
// its default gives none.
std::vector<int> weight_instances(float minimum, float maximum, float default_weight) {
  std::vector<int> weights;
  if (!std::isfinite(minimum) || !std::isfinite(maximum) || !std::isfinite(default_weight) || minimum > maximum) {
    return weights;
  }
  for (int weight = 100; weight <= 900; weight += 100) {
    const auto w = static_cast<float>(weight);
    // The default is compared with a tolerance because axis values are fractional: with a default
    // of 400.4 the weight 400 is left out as practically the same instance.
    if (w >= minimum && w <= maximum && std::abs(w - default_weight) >= 1) weights.push_back(weight);
  }
  return weights;
}

quirn::Error to_error(const DirectWriteError& error) {
  std::string text = describe_error(error.code);
  if (!error.message.empty()) text = error.message + ": " + text;
  return quirn::Error(std::move(text));
}

DirectWriteError failure(HRESULT code, std::string message) { return DirectWriteError{code, std::move(message)}; }

// COM guarantees that asking one object for IUnknown always gives the same pointer, whichever
// interface the question goes through. That makes the result fit for map keys and comparisons. It
// carries no reference, so it is good only while the caller keeps the object alive.
IUnknown* com_identity(IUnknown* object) {
  IUnknown* identity = nullptr;
  if (object == nullptr || FAILED(object->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(&identity))) ||
      identity == nullptr) {
    quirn::fatal("a font face without its COM identity");
  }
  identity->Release();  // the face keeps it alive
  return identity;
}

std::expected<std::string, DirectWriteError> localized_name(IDWriteLocalizedStrings& strings,
                                                            const std::wstring& locale) {
  UINT32 index = 0;
  BOOL exists = FALSE;
  HRESULT hr = strings.FindLocaleName(locale.c_str(), &index, &exists);
  // A locale that is not listed is reported as success with `exists` false, so only that case
  // moves on to en-US. A real failure keeps its code and is returned below.
  if (SUCCEEDED(hr) && !exists) hr = strings.FindLocaleName(L"en-US", &index, &exists);
  if (FAILED(hr)) return std::unexpected(failure(hr));
  if (!exists) {
    return std::unexpected(failure(E_FAIL, "No localised string for " + safe_utf8(locale)));
  }
  UINT32 length = 0;
  if (FAILED(hr = strings.GetStringLength(index, &length))) return std::unexpected(failure(hr));
  // The reported length excludes the terminator that GetString writes, so there is one extra
  // element, which the resize removes.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  if (FAILED(hr = strings.GetString(index, text.data(), length + 1))) return std::unexpected(failure(hr));
  text.resize(length);
  return safe_utf8(text);
}

// Searches at most twice, with one refresh of the system collection in between. If the refresh
// fails, the old collection stays in use and the second search still runs. A description that
// finds nothing is not remembered, so a later request starts afresh and can find a font installed
// since.
std::optional<quirn::FontId> select_font(DirectWriteTextSystem::State& state,
                                         const quirn::FontDescription& description) {
  std::optional<quirn::FontId> id = find_font(state, description);
  if (!id) {
    if (auto fresh = fresh_system_collection(*state.components.factory.Get())) {
      state.system_collection = std::move(*fresh);
    } else {
      log_failure("refreshing the system font collection", fresh.error().code);
    }
    id = find_font(state, description);
    if (!id) return std::nullopt;
  }
  state.font_ids.emplace(description, *id);
  return id;
}

DirectWriteComponents::~DirectWriteComponents() {
  if (factory && loader) factory->UnregisterFontFileLoader(loader.Get());
}

std::wstring DirectWriteTextSystem::State::lookup_family(const std::wstring& family) const {
  // The UI font's placeholder name is checked before the aliases, so no registration can redefine
  // it. An alias is followed one step only: its target is not looked up again.
  if (family == k_system_ui_font) return components.ui_font_family;
  if (auto alias = family_aliases.find(family); alias != family_aliases.end()) return alias->second;
  return family;
}

// The name alone does not decide: a font from the system collection that happens to have the emoji
// family's name is not counted. The collection must be the custom one that is installed now.
bool DirectWriteTextSystem::State::is_emoji_family(const FontInfo& info) const {
  if (!custom_collection || info.family != lookup_family(std::wstring(k_emoji_family))) return false;
  return com_identity(info.collection.Get()) == com_identity(custom_collection.Get());
}

// An unknown id is a programming error and ends the program. The reference points into a vector
// that grows when a font is selected, so it may be used only while the lock is held.
const FontInfo& DirectWriteTextSystem::State::font(quirn::FontId id) const {
  if (id >= fonts.size()) quirn::fatal("a font id the text system did not hand out: ", std::to_string(id));
  return fonts[id];
}

// --- The text system ------------------------------------------------------------------

std::expected<std::shared_ptr<DirectWriteTextSystem>, quirn::Error> DirectWriteTextSystem::create() {
  // Everything is built inside the state, so an early return releases what was made so far, and
  // the components' destructor takes care of the loader.
  auto state = std::make_unique<State>();
  DirectWriteComponents& c = state->components;
  const auto fail = [](const DirectWriteError& error) {
    return std::unexpected(quirn::Error("Error creating DirectWriteTextSystem: " + to_error(error).message()));
  };
  HRESULT hr = DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory5),
                                   reinterpret_cast<IUnknown**>(c.factory.GetAddressOf()));
  if (FAILED(hr)) return fail(failure(hr));
  if (FAILED(hr = c.factory->CreateInMemoryFontFileLoader(c.loader.GetAddressOf()))) return fail(failure(hr));
  if (FAILED(hr = c.factory->RegisterFontFileLoader(c.loader.Get()))) {
    // The loader was never registered, so it is dropped here to keep the destructor from
    // unregistering it.
    c.loader.Reset();
    return fail(failure(hr));
  }
  if (FAILED(hr = c.factory->CreateFontSetBuilder(c.builder.GetAddressOf()))) return fail(failure(hr));

  wchar_t locale[LOCALE_NAME_MAX_LENGTH] = {};
  const int locale_length = GetUserDefaultLocaleName(locale, LOCALE_NAME_MAX_LENGTH);
  // The returned length counts the terminator: "en-GB" is reported as 6 and yields five
  // characters. A result of 0 (failure) or 1 (an empty name) falls back to en-US.
  c.locale = locale_length > 1 ? std::wstring(locale, static_cast<std::size_t>(locale_length - 1)) : L"en-US";
  auto renderer = make_text_renderer();
  if (!renderer) return fail(renderer.error());
  c.text_renderer = std::move(*renderer);

  UINT smoothing = 0;
  // A setting that cannot be read does not stop the start: smoothing then counts as ClearType, and
  // the UI font below falls back to a fixed name.
  if (SystemParametersInfoW(SPI_GETFONTSMOOTHINGTYPE, 0, &smoothing, 0)) {
    c.cleartype = smoothing == FE_FONTSMOOTHINGCLEARTYPE;
  } else {
    k_direct_write_log.error("reading the font smoothing type: " +
                             describe_error(HRESULT_FROM_WIN32(GetLastError())));
    c.cleartype = true;
  }
  LOGFONTW icon_font{};
  if (SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof(icon_font), &icon_font, 0)) {
    c.ui_font_family = icon_font.lfFaceName;
  } else {
    k_direct_write_log.error("reading the icon title font: " + describe_error(HRESULT_FROM_WIN32(GetLastError())));
    c.ui_font_family = L"Segoe UI";
  }
  k_direct_write_log.info("Use " + safe_utf8(c.ui_font_family) + " as UI font.");

  auto system = fresh_system_collection(*c.factory.Get());
  if (!system) return fail(system.error());
  state->system_collection = std::move(*system);
  // An empty set gives a custom collection that exists from the start but has no families. A
  // search before the first registration simply finds nothing in it.
  DwPtr<IDWriteFontSet> empty_set;
  if (FAILED(hr = c.builder->CreateFontSet(empty_set.GetAddressOf())) ||
      FAILED(hr = c.factory->CreateFontCollectionFromFontSet(empty_set.Get(), state->custom_collection.GetAddressOf()))) {
    return fail(failure(hr));
  }
  return std::shared_ptr<DirectWriteTextSystem>(new DirectWriteTextSystem(std::move(state)));
}

DirectWriteTextSystem::DirectWriteTextSystem(std::unique_ptr<State> state) : m_state(std::move(state)) {}
// Defined here, where State is a complete type, because destroying the unique_ptr needs its full
// definition.
DirectWriteTextSystem::~DirectWriteTextSystem() = default;

std::expected<void, quirn::Error> DirectWriteTextSystem::add_fonts(std::vector<quirn::FontData> fonts) {
  // Held for the whole registration, since the builder, the maps and the collection change
  // together. If a later step fails, the collection and fallback in use stay as they were, but
  // files already handed to the builder remain there and appear with the next registration that
  // succeeds.
  std::unique_lock lock(m_state->lock);
  State& state = *m_state;
  DirectWriteComponents& c = state.components;
  const auto make_file = [&](std::span<const std::uint8_t> bytes) -> std::expected<DwPtr<IDWriteFontFile>, HRESULT> {
    // The loader takes a 32-bit size, so larger data is refused here rather than cut short by the
    // cast.
    if (bytes.size() > std::numeric_limits<UINT32>::max()) return std::unexpected(E_INVALIDARG);
    DwPtr<IDWriteFontFile> file;
    // No owner object is passed, so the loader makes its own copy of the bytes. The caller's data,
    // and the renamed copy below, may be freed afterwards.
    HRESULT hr = c.loader->CreateInMemoryFontFileReference(c.factory.Get(), bytes.data(),
                                                           static_cast<UINT32>(bytes.size()), nullptr,
                                                           file.GetAddressOf());
    if (SUCCEEDED(hr) && !file) hr = E_POINTER;
    if (SUCCEEDED(hr)) {
      // A refused file is refused here, before it joins the set every later
      // registration is built from.
      BOOL supported = FALSE;
      DWRITE_FONT_FILE_TYPE file_type{};
      DWRITE_FONT_FACE_TYPE face_type{};
      UINT32 faces = 0;
      hr = file->Analyze(&supported, &file_type, &face_type, &faces);
      // Analyze can succeed and still report an unsupported file or one without faces, so both are
      // turned into a format error.
      if (SUCCEEDED(hr) && (!supported || faces == 0)) hr = DWRITE_E_FILEFORMAT;
    }
    if (FAILED(hr)) return std::unexpected(hr);
    return file;
  };
  for (quirn::FontData& data : fonts) {
    auto file = make_file(data.bytes());
    if (!file) return std::unexpected(to_error(failure(file.error(), "Adding a font file")));
    std::optional<std::wstring> own = file_family(*c.factory.Get(), file->Get());
    // The count is compared before it is raised and read again after. A family's first file sees 0
    // and keeps its name; the second sees 1, the count becomes 2, and the file is renamed to
    // "Family 2". Files whose family cannot be read are not counted.
    if (own && state.family_files[*own]++ > 0) {
      // A further file of a family: the same face's next subset.
      const std::wstring subset = *own + L" " + std::to_wstring(state.family_files[*own]);
      const std::u16string name(subset.begin(), subset.end());
      // If the renaming or the new file fails, the original file is added under its own name, and
      // no subset is recorded for it.
      if (auto renamed = with_family_name(data.bytes(), name)) {
        if (auto renamed_file = make_file(*renamed)) {
          *file = std::move(*renamed_file);
          state.subset_families.push_back(subset);
        }
      }
    }
    if (const HRESULT hr = c.builder->AddFontFile(file->Get()); FAILED(hr)) {
      return std::unexpected(to_error(failure(hr, "Adding a font file")));
    }
    // Runs after any renaming, so the instances carry the name under which the file itself was
    // added. It reports nothing back: a file without instances is still registered.
    add_weight_instances(state, file->Get());
    // Needed only when the registered name differs from the file's own. lookup_family then leads
    // descriptions from the first name to the second.
    if (data.family() && own && *own != to_wide(*data.family())) {
      state.family_aliases[to_wide(*data.family())] = *own;
    }
  }

  DwPtr<IDWriteFontSet> set;
  DwPtr<IDWriteFontCollection1> collection;
  DwPtr<IDWriteFontFallbackBuilder> fallback_builder;
  const auto fail = [](HRESULT code, const char* step) { return std::unexpected(to_error(failure(code, step))); };
  // The builder is never reset, so each new set holds all files of all registrations so far, and
  // the new collection can replace the old one entirely.
  HRESULT hr = c.builder->CreateFontSet(set.GetAddressOf());
  if (FAILED(hr)) return fail(hr, "Creating the font set");
  if (FAILED(hr = c.factory->CreateFontCollectionFromFontSet(set.Get(), collection.GetAddressOf()))) {
    return fail(hr, "Creating the font collection");
  }
  if (FAILED(hr = c.factory->CreateFontFallbackBuilder(fallback_builder.GetAddressOf()))) {
    return fail(hr, "Creating the font fallback builder");
  }

  // The subsets' own characters first, then the emoji.
  std::vector<std::wstring> mapped_families = state.subset_families;
  // Goes through the aliases because the emoji file may call itself something else. The mapping
  // needs the name under which the collection lists it.
  mapped_families.push_back(state.lookup_family(std::wstring(k_emoji_family)));
  bool any_mapped = false;
  for (const std::wstring& family : mapped_families) {
    auto mapped = add_family_mapping(*fallback_builder.Get(), *collection.Get(), family);
    if (!mapped) return std::unexpected(to_error(mapped.error()));
    any_mapped = any_mapped || *mapped;
  }
  DwPtr<IDWriteFontFallback> fallback;
  // With nothing mapped `fallback` stays null, which also clears one left from before.
  if (any_mapped) {
    auto made = finish_fallback(*c.factory.Get(), *fallback_builder.Get());
    if (!made) return std::unexpected(to_error(made.error()));
    fallback = std::move(*made);
  }
  state.custom_fallback = std::move(fallback);
  // The cached line formats carry the previous fallback, so they must go when it changes.
  // `font_ids` is kept: descriptions resolved earlier keep the font they were given.
  state.text_formats.clear();
  state.custom_collection = std::move(collection);
  return {};
}

std::vector<std::string> DirectWriteTextSystem::all_font_names() {
  std::shared_lock lock(m_state->lock);
  // System families come first, then the added ones. The list is neither sorted nor freed of
  // duplicates, so a family present in both collections appears twice.
  std::vector<std::string> names =
      collection_family_names(m_state->system_collection.Get(), m_state->components.locale);
  std::vector<std::string> custom = collection_family_names(m_state->custom_collection.Get(), m_state->components.locale);
  // A family registered under another name is listed by that name too; the
  // subsets' own names are not the user's.
  for (const std::wstring& subset : m_state->subset_families) {
    // The names are already UTF-8 at this point, so the subset goes through the same conversion,
    // or the two would not compare equal.
    std::erase(custom, safe_utf8(subset));
  }
  for (const auto& [alias, own] : m_state->family_aliases) custom.push_back(safe_utf8(alias));
  names.insert(names.end(), custom.begin(), custom.end());
  return names;
}

std::expected<quirn::FontId, quirn::Error> DirectWriteTextSystem::font_id(const quirn::FontDescription& description) {
  {
    // The common case, a description seen before, needs only the shared lock. The block ends
    // before the exclusive lock is taken because a shared_mutex cannot be upgraded, and waiting
    // for it while still holding the shared one would deadlock.
    std::shared_lock lock(m_state->lock);
    if (auto found = m_state->font_ids.find(description); found != m_state->font_ids.end()) return found->second;
  }
  std::unique_lock lock(m_state->lock);
  // Another writer may have selected it between the two locks.
  if (auto found = m_state->font_ids.find(description); found != m_state->font_ids.end()) return found->second;
  if (auto id = select_font(*m_state, description)) return *id;
  return std::unexpected(quirn::Error("Failed to select font: " + description.debug_string()));
}

quirn::FontMetrics DirectWriteTextSystem::font_metrics(quirn::FontId font) {
  std::shared_lock lock(m_state->lock);
  DWRITE_FONT_METRICS1 m{};
  m_state->font(font).face->GetMetrics(&m);
  quirn::FontMetrics out;
  out.units_per_em = m.designUnitsPerEm;
  out.ascent = m.ascent;
  // DirectWrite gives the descent as a positive distance below the baseline, while here it is a
  // negative coordinate. All values stay in design units and are not scaled to a font size.
  out.descent = -static_cast<float>(m.descent);
  out.line_gap = m.lineGap;
  out.underline_position = m.underlinePosition;
  out.underline_thickness = m.underlineThickness;
  out.cap_height = m.capHeight;
  out.x_height = m.xHeight;
  if (m.glyphBoxRight > m.glyphBoxLeft && m.glyphBoxTop > m.glyphBoxBottom) {
    out.bounding_box = quirn::Bounds{{static_cast<float>(m.glyphBoxLeft), static_cast<float>(m.glyphBoxBottom)},
                                     {static_cast<float>(m.glyphBoxRight - m.glyphBoxLeft),
                                      static_cast<float>(m.glyphBoxTop - m.glyphBoxBottom)}};
  } else {
    // Used when the font's glyph box is empty or inverted. With an ascent of 900, a descent of 200
    // and 1000 units per em the height is 1100, and the box starts at (0, -200) and measures 1100
    // by 1100; the width is never less than one em.
    const float height = static_cast<float>(m.ascent) + static_cast<float>(m.descent);
    out.bounding_box = quirn::Bounds{{0, -static_cast<float>(m.descent)},
                                     {std::max(height, static_cast<float>(m.designUnitsPerEm)), height}};
  }
  return out;
}

namespace {

std::expected<DWRITE_GLYPH_METRICS, quirn::Error> design_metrics(const FontInfo& font, std::uint32_t glyph) {
  const auto index = static_cast<UINT16>(glyph);
  DWRITE_GLYPH_METRICS metrics{};
  // The last argument asks for upright glyphs rather than sideways ones, so the metrics are for
  // horizontal text. They come back in design units.
  const HRESULT hr = font.face->GetDesignGlyphMetrics(&index, 1, &metrics, FALSE);
  if (FAILED(hr)) return std::unexpected(to_error(failure(hr)));
  return metrics;
}

}  // namespace

std::expected<quirn::Bounds, quirn::Error> DirectWriteTextSystem::typographic_bounds(quirn::FontId font,
                                                                                      std::uint32_t glyph) {
  std::shared_lock lock(m_state->lock);
  auto m = design_metrics(m_state->font(font), glyph);
  if (!m) return std::unexpected(m.error());
  const float l = static_cast<float>(m->leftSideBearing);
  const float w = static_cast<float>(m->advanceWidth);
  const float r = static_cast<float>(m->rightSideBearing);
  const float t = static_cast<float>(m->topSideBearing);
  const float h = static_cast<float>(m->advanceHeight);
  const float b = static_cast<float>(m->bottomSideBearing);
  const float v = static_cast<float>(m->verticalOriginY);
  // Takes the side bearings off the advance box to get the ink box, with y pointing up. With l =
  // 50, w = 600, r = 50, t = 100, h = 1000, b = 200 and v = 800 the box starts at (50, 0) and
  // measures 500 by 700, so its top is at 700, which is v - t.
  return quirn::Bounds{{l, b - h + v}, {w - l - r, h - t - b}};
}

std::expected<quirn::Size, quirn::Error> DirectWriteTextSystem::advance(quirn::FontId font, std::uint32_t glyph) {
  std::shared_lock lock(m_state->lock);
  const FontInfo& info = m_state->font(font);
  auto m = design_metrics(info, glyph);
  if (!m) return std::unexpected(m.error());
  // Wine gives the bitmap-only emoji face's glyphs no advance; the face's own
  // horizontal metrics do, as the line layout reads them.
  if (m->advanceWidth == 0 && glyph <= 0xFFFF && m_state->is_emoji_family(info)) {
    DWRITE_FONT_METRICS1 face{};
    info.face->GetMetrics(&face);
    // Passing the units per em as the size makes the scale 1, so the result is in design units
    // like the one returned below.
    return quirn::Size{face_table_advance(*info.face.Get(), static_cast<std::uint16_t>(glyph), face.designUnitsPerEm), 0};
  }
  return quirn::Size{static_cast<float>(m->advanceWidth), 0};
}

std::optional<std::uint32_t> DirectWriteTextSystem::glyph_for_char(quirn::FontId font, char32_t ch) {
  std::shared_lock lock(m_state->lock);
  const auto code_point = static_cast<UINT32>(ch);
  UINT16 glyph = 0;
  const HRESULT hr = m_state->font(font).face->GetGlyphIndices(&code_point, 1, &glyph);
  if (FAILED(hr)) {
    log_failure("looking a character's glyph up", hr);
    return std::nullopt;
  }
  // A character the face does not have is no failure to DirectWrite: it gives glyph 0, and that is
  // what is returned. The empty result stands for a failed call only.
  return glyph;
}

quirn::TextRenderingMode DirectWriteTextSystem::recommended_rendering_mode() {
  // Reads without the lock, since in this code the flag is written only in create(), before the
  // object is handed out.
  return m_state->components.cleartype ? quirn::TextRenderingMode::Subpixel : quirn::TextRenderingMode::Grayscale;
}

std::vector<std::size_t> DirectWriteTextSystem::line_break_opportunities(std::string_view text) {
  // ICU's line break rules, as on Linux, so both platforms wrap alike. The
  // iterator is made once; the lock keeps its use to one thread at a time.
  static std::mutex guard;
  // If ICU cannot make the iterator, the null pointer is kept for good and every call returns no
  // opportunities. A made iterator is never deleted and lives as long as the process.
  static icu::BreakIterator* iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    icu::BreakIterator* made = icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), status);
    if (U_FAILURE(status)) {
      delete made;
      return static_cast<icu::BreakIterator*>(nullptr);
    }
    return made;
  }();
  std::vector<std::size_t> out;
  // ICU reports positions as 32-bit integers, so longer text gets no opportunities rather than
  // wrong offsets.
  if (iterator == nullptr || text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return out;
  const std::lock_guard lock(guard);
  UErrorCode status = U_ZERO_ERROR;
  UText ut = UTEXT_INITIALIZER;
  // Opening the text as UTF-8 makes the iterator count in bytes, so its positions index `text`
  // directly without conversion. The bytes are not copied and must stay in place until the loop is
  // done.
  utext_openUTF8(&ut, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status)) return out;
  iterator->setText(&ut, status);
  if (U_SUCCESS(status)) {
    for (int32_t at = iterator->next(); at != icu::BreakIterator::DONE; at = iterator->next()) {
      // Leaves out the end of the text, which ICU reports as a boundary too. For "ab cd" it
      // reports 3 and 5, and only 3, the start of "cd", is returned.
      if (at > 0 && static_cast<std::size_t>(at) < text.size()) out.push_back(static_cast<std::size_t>(at));
    }
  }
  utext_close(&ut);
  return out;
}

}  // namespace veska::windows_backend
