// The Windows notification list: each message leaves a silent toast in the
// notification centre under "Veska.Desktop" (the client's own banner is what
// pops up), grouped by account so that a sign-out takes the account's toasts
// away, and a click on one is handed to whoever listens. Before a toast is
// shown or the permission read, Windows is told who the sender is: an icon
// under LOCALAPPDATA and three values under the identity's registry key,
// written only where they differ. Nothing is kept between calls.

#include <windows.h>

#include <combaseapi.h>
#include <roapi.h>
#include <winstring.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "veska/platform/desktop_integration.hpp"
#include "windows/windows_toasts.hpp"
#include "windows/winrt_notifications.hpp"

namespace veska::platform {

namespace {

// Puts toasts into the Windows notification list through raw runtime interfaces, and reports their
// clicks. WindowsToasts is the entry point: its calls go through toast_notifier, which registers
// the sender before it asks the ToastCenter for a notifier. show_windows_toast then reads the
// setting, fills a ToastEntry and lets SystemNotifier turn it into an XML document, a toast and a
// click handler. A click comes back on a system thread through ClickHandler into ToastClicks, the
// state shared between live toasts and the listener, which queues it until on_toast_activated
// supplies a handler. Failures travel as HRESULTs or a ToastStep and become one of the texts
// below.
constexpr std::string_view k_no_user_folder = "Недоступна папка пользователя Windows";
constexpr std::string_view k_icon_failed = "Не удалось сохранить значок Veska для уведомлений Windows";
constexpr std::string_view k_icon_path_failed = "Недоступен путь к значку Veska";
constexpr std::string_view k_key_failed = "Windows не смогла зарегистрировать уведомления Veska";
constexpr std::string_view k_value_failed = "Не удалось зарегистрировать отправителя Veska в Windows";
constexpr std::string_view k_no_notifier = "Служба уведомлений Windows недоступна";
constexpr std::string_view k_setting_failed = "Не удалось прочитать разрешение Windows";
// This text and the next two belong to the steps SystemNotifier::show can fail at: Build,
// SilencePopup and Show, matched up in show_windows_toast.
constexpr std::string_view k_build_failed = "Не удалось создать запись уведомления Windows";
constexpr std::string_view k_popup_failed = "Не удалось отключить системный баннер";
constexpr std::string_view k_show_failed = "Windows не приняла запись уведомления";

/// "Element not found": Windows keeps no setting for the identity yet.
constexpr std::int32_t k_not_found = static_cast<std::int32_t>(0x80070490U);
// ensure_value compares this text character by character, so even a change of letter case makes
// the next registration rewrite the value.
constexpr wchar_t k_activator[] = L"{126001f6-8366-459a-a40b-812d1bae03a2}";
// The two empty text nodes are found by position in SystemNotifier::build, the first for the title
// and the second for the body. Adding, removing or reordering text nodes here means changing the
// XPath expressions there as well.
constexpr std::wstring_view k_template =
    L"<toast duration=\"short\"><visual><binding template=\"ToastGeneric\"><text/><text/></binding></visual>"
    L"<audio silent=\"true\"/></toast>";
/// Clicks kept while nobody listens yet.
constexpr std::size_t k_waiting_clicks = 64;

/// The sender's icon in the notification centre: 96 × 96, RGBA.
constexpr std::array<unsigned char, 1293> k_icon{
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x60, 0x00, 0x00, 0x00, 0x60, 0x08, 0x06, 0x00, 0x00, 0x00, 0xE2, 0x98, 0x77,
    0x38, 0x00, 0x00, 0x04, 0xD4, 0x49, 0x44, 0x41, 0x54, 0x78, 0xDA, 0xED, 0x5D, 0xCF, 0x6B, 0x13,
    0x51, 0x10, 0xEE, 0x3F, 0x94, 0xD3, 0xDE, 0xFB, 0x07, 0x78, 0xF2, 0x28, 0xE4, 0x54, 0x3C, 0x04,
    0xAF, 0x39, 0x2D, 0x78, 0x34, 0xA7, 0xE0, 0xD5, 0x53, 0x11, 0xC1, 0x83, 0x39, 0x28, 0xE2, 0x41,
    0x30, 0x1E, 0x04, 0x91, 0x80, 0x52, 0x2F, 0x0A, 0x1E, 0x2C, 0x4B, 0x91, 0x14, 0x29, 0x62, 0x1B,
    0x7F, 0xB0, 0x15, 0x53, 0x5A, 0xB3, 0xEE, 0x94, 0xB7, 0xA0, 0xA1, 0x4D, 0xF6, 0xCD, 0x9B, 0x79,
    0x33, 0xD9, 0xCC, 0x83, 0x0F, 0x4A, 0x9A, 0xBC, 0x9D, 0x9D, 0x2F, 0x79, 0xFB, 0x66, 0xBE, 0xF7,
    0xE6, 0x6D, 0x5C, 0xB9, 0xF7, 0x71, 0xC3, 0x20, 0x07, 0x73, 0x82, 0x11, 0x60, 0x04, 0x18, 0x8C,
    0x80, 0x4B, 0xD1, 0x2A, 0xD1, 0x2E, 0xD1, 0x2B, 0x31, 0x28, 0x31, 0x2A, 0x91, 0x95, 0x98, 0x94,
    0x98, 0x96, 0x98, 0x39, 0x4C, 0xDD, 0x6B, 0x99, 0x7B, 0xCF, 0xC0, 0x7D, 0xA6, 0xED, 0xFA, 0x30,
    0x02, 0x6A, 0x22, 0x29, 0x91, 0x96, 0x18, 0x96, 0xC8, 0x4B, 0x14, 0x44, 0xC8, 0x5D, 0x9F, 0xA9,
    0xBB, 0x86, 0x11, 0x30, 0xE7, 0xF4, 0xBE, 0xFB, 0xF6, 0x16, 0x91, 0x90, 0xB9, 0x6B, 0x26, 0xEB,
    0x4C, 0xC0, 0x96, 0x1B, 0x2E, 0x0A, 0x61, 0x8C, 0x9C, 0x2D, 0x6B, 0x43, 0x40, 0xB7, 0xC4, 0x58,
    0x81, 0xE3, 0xE7, 0x31, 0x76, 0xB6, 0x35, 0x96, 0x80, 0x8E, 0x52, 0xC7, 0x5F, 0x44, 0x44, 0xA7,
    0x49, 0x04, 0x6C, 0x2A, 0x19, 0x6A, 0x30, 0x43, 0xD3, 0xE6, 0xAA, 0x13, 0xD0, 0x5F, 0x41, 0xC7,
    0xCF, 0xA3, 0xBF, 0x8A, 0x04, 0xC0, 0xEC, 0x62, 0xA7, 0x01, 0xCE, 0xAF, 0xB0, 0xC3, 0x35, 0x63,
    0xE2, 0x9A, 0xDD, 0xCC, 0x1A, 0xE4, 0xFC, 0x0A, 0x33, 0x8E, 0xD9, 0x12, 0xB5, 0xF3, 0x7B, 0x0D,
    0x74, 0xFC, 0x3C, 0x7A, 0x5A, 0x09, 0xD8, 0x5E, 0x03, 0xE7, 0x57, 0xD8, 0xD6, 0x46, 0xC0, 0x60,
    0x8D, 0x9C, 0x5F, 0x61, 0xA0, 0x85, 0x80, 0x75, 0x74, 0x3E, 0x19, 0x09, 0x36, 0xEC, 0x08, 0x0F,
    0x47, 0xF6, 0xC0, 0x15, 0x7E, 0x30, 0x87, 0x4C, 0x35, 0xCD, 0xF1, 0xFF, 0x63, 0x2B, 0x16, 0x01,
    0x49, 0x43, 0xE7, 0xF9, 0x14, 0x71, 0x42, 0x12, 0x83, 0x80, 0x1D, 0x73, 0xF6, 0xC2, 0x88, 0x99,
    0x95, 0x80, 0xBE, 0x39, 0x99, 0x36, 0x77, 0xE4, 0x9B, 0xD5, 0x0C, 0x32, 0xEE, 0xEE, 0xDB, 0xAF,
    0x45, 0x76, 0xF4, 0xBB, 0x38, 0xFD, 0x33, 0x3B, 0x07, 0xFC, 0x0D, 0xAF, 0x49, 0x39, 0x8B, 0xD1,
    0x9E, 0x4D, 0x0E, 0x02, 0xD0, 0x29, 0xE5, 0xEB, 0x8F, 0xF6, 0xCE, 0x6F, 0xEE, 0xB2, 0x06, 0xFF,
    0x83, 0xF7, 0xC4, 0x72, 0x7C, 0x04, 0x7B, 0x46, 0xD4, 0x04, 0x74, 0x42, 0x6E, 0x78, 0xD1, 0xCD,
    0xFE, 0x7B, 0xD3, 0xB1, 0x08, 0x88, 0x64, 0x4F, 0x87, 0x92, 0x80, 0x71, 0xC8, 0xCF, 0xBC, 0x6E,
    0x8B, 0x31, 0x1C, 0x45, 0xB4, 0x67, 0x4C, 0x45, 0x40, 0x97, 0xFB, 0xDB, 0x56, 0xB5, 0xC3, 0xE3,
    0x53, 0x76, 0x02, 0xE0, 0x1A, 0x75, 0x1B, 0xC1, 0xAF, 0xA0, 0x4B, 0x41, 0x40, 0x90, 0x8E, 0x0B,
    0x0F, 0x37, 0x9F, 0x76, 0xE7, 0xF5, 0x17, 0x36, 0xE7, 0x43, 0xDF, 0x3E, 0x0D, 0x6C, 0x27, 0xD0,
    0x97, 0x83, 0x08, 0x08, 0x8E, 0x78, 0x7D, 0x09, 0xD8, 0xFF, 0x71, 0xC2, 0x46, 0x00, 0xF4, 0x1D,
    0x99, 0x80, 0xA5, 0x11, 0x32, 0xDB, 0xCC, 0x07, 0x33, 0x04, 0x55, 0xED, 0xF6, 0xAB, 0x03, 0x72,
    0xE7, 0x43, 0x9F, 0xBE, 0x8D, 0x68, 0x62, 0x30, 0xC2, 0x12, 0x90, 0xC4, 0x7E, 0xE8, 0x55, 0x6D,
    0xF7, 0x90, 0x7E, 0x46, 0x04, 0x7D, 0xFA, 0x36, 0xC2, 0x49, 0x41, 0x82, 0x21, 0x80, 0x24, 0xEA,
    0xBD, 0x7A, 0x7F, 0xB7, 0xC8, 0x4F, 0xCE, 0xBC, 0x6F, 0xFE, 0xD6, 0x8B, 0xCF, 0x64, 0xCE, 0x87,
    0xBE, 0x7C, 0x1B, 0xD8, 0x0C, 0xB6, 0x73, 0x47, 0xC7, 0x8B, 0x08, 0x20, 0x5B, 0xAB, 0xF9, 0xE0,
    0xDD, 0x91, 0xB7, 0x03, 0xDE, 0x1F, 0xFC, 0x22, 0x23, 0x00, 0xFA, 0xF2, 0x6D, 0x60, 0x33, 0xF1,
    0x5A, 0x54, 0x2F, 0x02, 0x12, 0xCA, 0x9F, 0xFF, 0xB5, 0x41, 0x56, 0x9C, 0x79, 0x3E, 0x8C, 0xA1,
    0xDD, 0x7C, 0xBE, 0x1F, 0x7C, 0x6D, 0xE8, 0xC3, 0xB7, 0x81, 0xAD, 0x60, 0x33, 0xF1, 0x30, 0x98,
    0xF8, 0x10, 0x90, 0x52, 0x8F, 0xC1, 0x8F, 0x3F, 0x7C, 0xF3, 0x76, 0xC4, 0x9B, 0xFD, 0x3C, 0xF8,
    0xBA, 0xD0, 0x87, 0x6F, 0x03, 0x5B, 0x19, 0x66, 0x61, 0xA9, 0x0F, 0x01, 0x43, 0x6A, 0x03, 0xB6,
    0x1E, 0xEE, 0x15, 0x98, 0xD6, 0x7D, 0x3A, 0x46, 0x5F, 0x13, 0x3E, 0x8B, 0x69, 0x60, 0x2B, 0x03,
    0x01, 0x43, 0x1F, 0x02, 0x72, 0x8E, 0x79, 0xF8, 0xB3, 0xDD, 0xEF, 0xDE, 0xCE, 0x78, 0xB9, 0xF7,
    0x13, 0x7D, 0x3D, 0xF8, 0xAC, 0x6F, 0x03, 0x1B, 0x99, 0xE2, 0x90, 0xBC, 0x2E, 0x01, 0x2D, 0xAE,
    0x40, 0xE8, 0xC6, 0x93, 0x4F, 0xA8, 0x6F, 0x24, 0x7C, 0x4E, 0xF3, 0xB5, 0x3C, 0xD0, 0xAA, 0x43,
    0x40, 0x9B, 0x33, 0x17, 0x13, 0xEB, 0x5B, 0x19, 0xFB, 0xD7, 0x56, 0x13, 0xED, 0x3A, 0x04, 0xB0,
    0xAE, 0x76, 0x88, 0x31, 0x2E, 0x4B, 0x3C, 0x6F, 0xB0, 0xAB, 0x27, 0x44, 0x16, 0x5A, 0x71, 0xCF,
    0x4C, 0xA4, 0x66, 0x5C, 0x98, 0x85, 0x5C, 0x2C, 0xF9, 0x1F, 0xC9, 0xB9, 0xB9, 0x64, 0xCC, 0x81,
    0xC9, 0x0B, 0xB1, 0x46, 0xC0, 0x12, 0xD1, 0xA9, 0x74, 0xD4, 0xED, 0x1B, 0x11, 0x5F, 0x44, 0xC0,
    0x24, 0x86, 0x31, 0x1C, 0xF9, 0x19, 0x0D, 0x79, 0xA7, 0x25, 0x98, 0xD4, 0x21, 0x60, 0x1A, 0x4B,
    0x9B, 0xA5, 0xCE, 0x50, 0x6A, 0xC9, 0xBC, 0x2E, 0xC0, 0xB4, 0x0E, 0x01, 0xD1, 0x56, 0xBD, 0x61,
    0x72, 0xF4, 0x8B, 0x64, 0x4B, 0x1F, 0xB9, 0x91, 0x53, 0x7B, 0x58, 0xB2, 0x7A, 0x4E, 0x0F, 0x01,
    0x18, 0x95, 0xEA, 0x32, 0xD9, 0xD2, 0x57, 0x6E, 0xE4, 0x56, 0xDF, 0x42, 0x08, 0x98, 0xC6, 0x34,
    0x8A, 0xCA, 0x71, 0x54, 0x44, 0x6A, 0x18, 0x82, 0x26, 0x91, 0x8D, 0x0A, 0x1E, 0x3A, 0xA8, 0x87,
    0x32, 0xE9, 0x87, 0x70, 0x16, 0xDB, 0xB0, 0xD0, 0x87, 0xA7, 0xB0, 0xDC, 0x48, 0x3E, 0x0D, 0x8D,
    0xBE, 0xAB, 0x3D, 0x64, 0xFA, 0xA8, 0x40, 0x6E, 0x24, 0x0F, 0xC4, 0x44, 0xF6, 0x7C, 0x61, 0x03,
    0x28, 0x05, 0x72, 0x23, 0x79, 0x2A, 0x42, 0x64, 0xEB, 0x11, 0x36, 0x85, 0xA0, 0x44, 0x6E, 0x24,
    0x4D, 0xC6, 0xB5, 0x85, 0x8C, 0x43, 0x25, 0xD1, 0x94, 0xC8, 0x8D, 0xA4, 0xE9, 0xE8, 0x96, 0x94,
    0x81, 0xD8, 0x34, 0xB2, 0x02, 0xB9, 0x91, 0x54, 0x90, 0x61, 0x93, 0x24, 0xB9, 0x84, 0x14, 0x05,
    0x72, 0x23, 0xA9, 0x24, 0xC9, 0x22, 0xCA, 0x73, 0x4B, 0x89, 0x0A, 0xE4, 0x46, 0x52, 0x51, 0x3E,
    0x15, 0x34, 0x14, 0x25, 0x5B, 0x2A, 0x90, 0x1B, 0x49, 0x97, 0xA5, 0x24, 0x92, 0xC6, 0x62, 0x65,
    0x4B, 0x61, 0xB9, 0x91, 0x74, 0x61, 0x96, 0x48, 0x44, 0x1C, 0x2A, 0x5B, 0x0A, 0xCB, 0x8D, 0xA4,
    0x4B, 0x13, 0xC5, 0xB7, 0xA4, 0x62, 0x64, 0x4B, 0x61, 0xB9, 0x91, 0x7C, 0x71, 0x6E, 0x22, 0x6C,
    0x34, 0x2A, 0xCA, 0x15, 0x94, 0x1B, 0xC9, 0x97, 0xA7, 0x8B, 0xE4, 0x85, 0x42, 0x65, 0x4B, 0x41,
    0xB9, 0x91, 0x7C, 0x83, 0x86, 0x8A, 0xA2, 0x1C, 0x98, 0x4C, 0xA7, 0x90, 0xDC, 0xC8, 0xB2, 0x45,
    0x29, 0x78, 0x93, 0x9E, 0x84, 0x6C, 0x29, 0x24, 0x37, 0xB2, 0x6C, 0xD2, 0x0B, 0xDE, 0xA6, 0x2A,
    0x25, 0x5B, 0x0A, 0xC8, 0x8D, 0x6C, 0xDB, 0x54, 0xC5, 0x7F, 0x05, 0x18, 0xD9, 0x52, 0x40, 0x6E,
    0x64, 0xDB, 0xA8, 0x1D, 0x5C, 0xAA, 0x20, 0xB6, 0x6C, 0x29, 0x24, 0x37, 0xB2, 0x96, 0x2A, 0x10,
    0x9F, 0x11, 0x69, 0x2B, 0x79, 0x10, 0xBB, 0x58, 0x07, 0x49, 0xB9, 0x9A, 0x15, 0x29, 0xB2, 0xA1,
    0xB6, 0x5C, 0x8D, 0x78, 0x74, 0xAC, 0xAD, 0xEC, 0x4D, 0xEC, 0x82, 0x4D, 0x6A, 0x4A, 0x96, 0x69,
    0x2B, 0xFC, 0x14, 0xB3, 0x64, 0x99, 0x15, 0xED, 0x53, 0x50, 0xB4, 0xCF, 0xCA, 0x56, 0x0A, 0x97,
    0xAD, 0xB4, 0xC2, 0xAD, 0x0A, 0x0A, 0xB7, 0x5A, 0xE9, 0x62, 0x05, 0xA5, 0x8B, 0xAD, 0x78, 0xB7,
    0x82, 0xE2, 0xDD, 0x56, 0xBE, 0xDE, 0x0E, 0x70, 0xB0, 0x03, 0x1C, 0xEC, 0x08, 0x13, 0x3B, 0xC4,
    0xC7, 0x0E, 0xF1, 0xB1, 0x63, 0xAC, 0xEC, 0x20, 0x37, 0x1D, 0xB9, 0x1D, 0x6D, 0x04, 0xD8, 0x51,
    0x86, 0x76, 0x98, 0x27, 0x4A, 0xC9, 0x6A, 0xD4, 0x61, 0x9E, 0x76, 0x9C, 0xAD, 0x1D, 0xE8, 0xBC,
    0x74, 0xA8, 0x59, 0xAB, 0x03, 0x9D, 0xED, 0x48, 0x73, 0x65, 0x04, 0xCC, 0x93, 0x91, 0xBA, 0xB5,
    0xF4, 0x94, 0x9B, 0x44, 0x72, 0xD7, 0x67, 0xAA, 0xC1, 0xE9, 0x9A, 0x09, 0xB8, 0x68, 0xBB, 0x54,
    0xDB, 0x45, 0x9F, 0x03, 0x37, 0x5C, 0x64, 0x6E, 0xC3, 0xF3, 0xD4, 0x05, 0x47, 0x33, 0xF7, 0xF7,
    0xC4, 0xFD, 0x6F, 0xE4, 0xDE, 0xDB, 0x73, 0x9F, 0x6D, 0x69, 0xBE, 0x47, 0xED, 0x04, 0x34, 0x1E,
    0xE6, 0x04, 0x23, 0xC0, 0x08, 0x30, 0x08, 0xE2, 0x2F, 0x86, 0x2F, 0x0F, 0xAB, 0x9F, 0x4A, 0xB1,
    0xDB, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82,
};

// Turns UTF-8 into UTF-16 in two passes, one to measure and one to fill. Malformed bytes don't
// fail the call, since no strict flag is passed; Windows puts replacement characters in their
// place. Empty input, or a failed measurement, gives an empty string.
std::wstring wide(std::string_view text) {
  // The system call treats a length of zero as an error, so empty text is answered here.
  if (text.empty()) return {};
  // The length is passed explicitly, so the input needs no terminator and the result counts none:
  // the two bytes of "é" give a size of 1.
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return {};
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

/// A Windows runtime object, released when it goes.
template <typename T>
class Ref {
 public:
  // Starts out empty, ready for put() or put_void() to be handed to a call that fills it.
  Ref() = default;
  // A copy would hold the same pointer without a reference of its own, and the object would be
  // released twice. Ownership can be moved instead.
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  // The source is left null, so its destructor releases nothing and the reference count stays as
  // it was.
  Ref(Ref&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
  ~Ref() {
    if (m_object != nullptr) m_object->Release();
  }
  [[nodiscard]] T* get() const { return m_object; }
  [[nodiscard]] T* operator->() const { return m_object; }
  // Gives the raw slot for a call that returns an object. The slot must still be empty: whatever
  // it held would be overwritten without a Release and so leak.
  [[nodiscard]] T** put() { return &m_object; }
  [[nodiscard]] void** put_void() { return reinterpret_cast<void**>(&m_object); }
  /// The object's other interface `iid`, as `U`.
  template <typename U>
  [[nodiscard]] HRESULT as(const GUID& iid, Ref<U>& out) const {
    // QueryInterface adds a reference for the caller, which `out` then owns and releases. This Ref
    // must hold an object, because the pointer is used unchecked.
    const HRESULT hr = m_object->QueryInterface(iid, out.put_void());
    // Success with a null pointer is turned into a failure, so callers can test the HRESULT alone
    // before they use `out`.
    return SUCCEEDED(hr) && out.get() == nullptr ? E_NOINTERFACE : hr;
  }

 private:
  T* m_object = nullptr;
};

/// A runtime string, deleted when it goes.
class Hstring {
 public:
  explicit Hstring(std::wstring_view text) {
    // The characters are copied, so `text` may go away afterwards and needs no terminator. A
    // failed creation leaves a null handle, which the runtime reads as the empty string; the
    // constructor reports nothing.
    if (FAILED(WindowsCreateString(text.data(), static_cast<UINT32>(text.size()), &m_value))) m_value = nullptr;
  }
  Hstring(const Hstring&) = delete;
  Hstring& operator=(const Hstring&) = delete;
  // A null handle is accepted here, so neither the empty string nor a failed creation needs a
  // check.
  ~Hstring() { WindowsDeleteString(m_value); }
  [[nodiscard]] HSTRING get() const { return m_value; }

 private:
  HSTRING m_value = nullptr;
};

/// A class's factory `iid`. Any thread may ask: one whose process has no
/// multithreaded apartment yet makes the process join it for good.
HRESULT factory_of(const wchar_t* name, const GUID& iid, void** out) {
  // Must outlive both activation attempts below, since the second one uses the same handle.
  const Hstring class_name(name);
  HRESULT hr = RoGetActivationFactory(class_name.get(), iid, out);
  // This error means the calling thread belongs to no apartment and the process has no
  // multithreaded one to fall back on. Other failures are returned as they are, without a second
  // try.
  if (hr == CO_E_NOTINITIALIZED) {
    // The cookie is dropped on purpose of the design described above: without a matching decrement
    // the apartment stays, and factories obtained now remain usable after this call. If the
    // increment fails, `hr` keeps the first error.
    CO_MTA_USAGE_COOKIE cookie{};
    if (SUCCEEDED(CoIncrementMTAUsage(&cookie))) hr = RoGetActivationFactory(class_name.get(), iid, out);
  }
  // A null factory reported as success becomes E_UNEXPECTED, so a succeeded result means `*out`
  // can be called.
  return SUCCEEDED(hr) && *out == nullptr ? E_UNEXPECTED : hr;
}

// Creates an object through the class's default constructor, with the same single retry and null
// check as factory_of. The caller owns the reference stored in `*out`.
HRESULT new_instance(const wchar_t* name, IInspectable** out) {
  const Hstring class_name(name);
  HRESULT hr = RoActivateInstance(class_name.get(), out);
  if (hr == CO_E_NOTINITIALIZED) {
    CO_MTA_USAGE_COOKIE cookie{};
    if (SUCCEEDED(CoIncrementMTAUsage(&cookie))) hr = RoActivateInstance(class_name.get(), out);
  }
  return SUCCEEDED(hr) && *out == nullptr ? E_UNEXPECTED : hr;
}

// The interface has no methods of its own. An object that answers to it tells COM that it may be
// called directly from any thread, without a proxy.
constexpr GUID k_agile_object{0x94ea2b94, 0xe9cc, 0x49e0, {0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90}};

/// The toast's click handler: runs `activated` on the system's thread.
class ClickHandler final : public winrt::ToastActivatedHandler {
 public:
  // `activated` may be empty, in which case Invoke does nothing. It is kept until the last
  // reference to the handler is released.
  explicit ClickHandler(std::function<void()> activated) : m_activated(std::move(activated)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    // Three identities are answered with the same pointer: the base interface, the delegate type
    // that add_Activated expects, and the agile marker.
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, winrt::k_toast_activated_handler) ||
        IsEqualGUID(iid, k_agile_object)) {
      // The caller receives a reference of its own and must release it, so the count goes up
      // before the pointer is handed out.
      AddRef();
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    // COM requires the out pointer to be null when an interface is refused, hence the assignment
    // just before this.
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_count; }
  // The new count is kept in a local because the object may be gone once it reaches zero; reading
  // m_count after the delete would touch freed memory.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --m_count;
    if (left == 0) delete this;
    return left;
  }
  // Both arguments, the sender and the event details, are ignored: the callback already carries
  // the group and tag it was created with.
  HRESULT STDMETHODCALLTYPE Invoke(IInspectable*, IInspectable*) override {
    try {
      if (m_activated) m_activated();
    } catch (...) {
      // Nothing may leave for the system's thread; the click is lost.
    }
    return S_OK;
  }

 private:
  // Private, so the handler can't live on the stack or be deleted from outside; Release is what
  // ends it.
  ~ClickHandler() = default;
  // Starts at one for the creator's own reference, which SystemNotifier::show gives up after
  // registering the handler. Atomic, since references may be taken and dropped on different
  // threads.
  std::atomic<ULONG> m_count{1};
  std::function<void()> m_activated;
};

// Writes `text` into the first node matching `xpath`. The text setter sits on the node's
// serializer interface, so the node is asked for that one first.
HRESULT set_line(const Ref<winrt::XmlNodeSelector>& selector, const wchar_t* xpath, const std::wstring& text) {
  const Hstring path(xpath);
  Ref<winrt::XmlNode> node;
  HRESULT hr = selector->SelectSingleNode(path.get(), node.put());
  if (FAILED(hr)) return hr;
  // A search without a match succeeds with a null node, so it needs a check separate from the
  // HRESULT.
  if (node.get() == nullptr) return E_FAIL;
  Ref<winrt::XmlNodeSerializer> serializer;
  if (hr = node.as(winrt::k_xml_node_serializer, serializer); FAILED(hr)) return hr;
  // The document escapes the text: "<" and "&" show as typed.
  const Hstring value(text);
  return serializer->put_InnerText(value.get());
}

// Wraps one runtime notifier, already bound to an application identity, and translates its
// HRESULTs for the functions further down.
class SystemNotifier final : public ToastNotifierPort {
 public:
  explicit SystemNotifier(Ref<winrt::ToastNotifier> notifier) : m_notifier(std::move(notifier)) {}

  // Returns the system's number unchanged, or the HRESULT as the error. What counts as switched on
  // is decided by the callers, which also treat k_not_found apart from other errors.
  std::expected<std::int32_t, std::int32_t> setting() override {
    INT32 value = 0;
    const HRESULT hr = m_notifier->get_Setting(&value);
    if (FAILED(hr)) return std::unexpected(static_cast<std::int32_t>(hr));
    return value;
  }

  // Returns nothing on success, otherwise the step that failed. The tag, group, click handler and
  // popup suppression are all set before Show, so the toast is complete when the system receives
  // it.
  std::optional<ToastStep> show(const ToastEntry& entry, std::function<void()> activated) override {
    Ref<winrt::ToastNotification> toast;
    if (FAILED(build(entry, toast))) return ToastStep::Build;
    // Tag, group and popup suppression belong to a later interface of the same toast. Where it
    // can't be had, the toast is given up as a Build failure and not shown without them.
    Ref<winrt::ToastNotification2> named;
    if (FAILED(toast.as(winrt::k_toast_notification2, named))) return ToastStep::Build;
    const Hstring tag(entry.tag);
    const Hstring group(entry.group);
    // The group must be set for remove_group to find the toast again later.
    if (FAILED(named->put_Tag(tag.get())) || FAILED(named->put_Group(group.get()))) return ToastStep::Build;
    // Created with a count of one, held by this function.
    auto* handler = new ClickHandler(std::move(activated));
    EventRegistrationToken token{};
    const HRESULT listened = toast->add_Activated(handler, &token);
    // Drops the creator's reference whatever the outcome. After a successful add_Activated the
    // toast holds its own, so the handler lives on, going from 2 back to 1; after a failure the
    // count reaches zero and the handler is deleted here.
    handler->Release();
    if (FAILED(listened)) return ToastStep::Build;
    // Without this the system would show its own banner in addition to the client's. A failure
    // stops the toast before Show, so none gets out with the popup still on.
    if (FAILED(named->put_SuppressPopup(TRUE))) return ToastStep::SilencePopup;
    if (FAILED(m_notifier->Show(toast.get()))) return ToastStep::Show;
    return std::nullopt;
  }

 private:
  // Loads the template into a new XML document, writes both lines into it and has the factory make
  // a toast from the result. Each later step needs the interface obtained before it, and the first
  // failure is returned at once.
  static HRESULT build(const ToastEntry& entry, Ref<winrt::ToastNotification>& toast) {
    Ref<IInspectable> document;
    HRESULT hr = new_instance(winrt::k_xml_document_class, document.put());
    if (FAILED(hr)) return hr;
    Ref<winrt::XmlDocumentIO> io;
    if (hr = document.as(winrt::k_xml_document_io, io); FAILED(hr)) return hr;
    const Hstring xml(entry.document);
    // The title and body aren't part of the parsed markup. They go in afterwards as node text, so
    // their characters can't break the parse.
    if (hr = io->LoadXml(xml.get()); FAILED(hr)) return hr;
    Ref<winrt::XmlNodeSelector> selector;
    if (hr = document.as(winrt::k_xml_node_selector, selector); FAILED(hr)) return hr;
    if (hr = set_line(selector, L"//text[1]", entry.title); FAILED(hr)) return hr;
    if (hr = set_line(selector, L"//text[2]", entry.body); FAILED(hr)) return hr;
    Ref<winrt::XmlDocument> content;
    // The same document once more, now as the interface the toast factory takes; the lines set
    // above are already in it.
    if (hr = document.as(winrt::k_xml_document, content); FAILED(hr)) return hr;
    Ref<winrt::ToastNotificationFactory> factory;
    if (hr = factory_of(winrt::k_toast_notification_class, winrt::k_toast_notification_factory, factory.put_void());
        FAILED(hr)) {
      return hr;
    }
    hr = factory->CreateToastNotification(content.get(), toast.put());
    return SUCCEEDED(hr) && toast.get() == nullptr ? E_UNEXPECTED : hr;
  }

  Ref<winrt::ToastNotifier> m_notifier;
};

// Reaches the system's toast manager. It holds no state and asks for the manager anew in each
// call.
class SystemToastCenter final : public ToastCenter {
 public:
  std::expected<std::unique_ptr<ToastNotifierPort>, std::int32_t> notifier(std::wstring_view app_id) override {
    Ref<winrt::ToastNotificationManagerStatics> manager;
    HRESULT hr = factory_of(winrt::k_toast_manager_class, winrt::k_toast_manager_statics, manager.put_void());
    if (FAILED(hr)) return std::unexpected(static_cast<std::int32_t>(hr));
    const Hstring id(app_id);
    Ref<winrt::ToastNotifier> notifier;
    hr = manager->CreateToastNotifierWithId(id.get(), notifier.put());
    // A missing notifier is made an error here, so SystemNotifier can use its pointer without
    // checking.
    if (SUCCEEDED(hr) && notifier.get() == nullptr) hr = E_UNEXPECTED;
    if (FAILED(hr)) return std::unexpected(static_cast<std::int32_t>(hr));
    return std::make_unique<SystemNotifier>(std::move(notifier));
  }

  // Reads the user-wide notification mode, as opposed to the per-application setting. The way
  // leads from the manager's statics to the current user's manager and on to that object's later
  // interface. A system lacking one of these interfaces gives an error, which toasts_enabled takes
  // as a no.
  std::expected<std::int32_t, std::int32_t> notification_mode() override {
    Ref<winrt::ToastNotificationManagerStatics5> manager;
    HRESULT hr = factory_of(winrt::k_toast_manager_class, winrt::k_toast_manager_statics5, manager.put_void());
    if (FAILED(hr)) return std::unexpected(static_cast<std::int32_t>(hr));
    Ref<winrt::ToastNotificationManagerForUser> user;
    hr = manager->GetDefault(user.put());
    if (SUCCEEDED(hr) && user.get() == nullptr) hr = E_UNEXPECTED;
    if (FAILED(hr)) return std::unexpected(static_cast<std::int32_t>(hr));
    Ref<winrt::ToastNotificationManagerForUser3> modes;
    if (hr = user.as(winrt::k_toast_manager_for_user3, modes); FAILED(hr)) {
      return std::unexpected(static_cast<std::int32_t>(hr));
    }
    INT32 mode = 0;
    if (hr = modes->get_NotificationMode(&mode); FAILED(hr)) return std::unexpected(static_cast<std::int32_t>(hr));
    return mode;
  }

  // Removal is best effort: a failure at any step is dropped, and the caller isn't told. Both
  // names must equal those the toasts were shown with.
  void remove_group(std::wstring_view group, std::wstring_view app_id) override {
    Ref<winrt::ToastNotificationManagerStatics2> manager;
    if (FAILED(factory_of(winrt::k_toast_manager_class, winrt::k_toast_manager_statics2, manager.put_void()))) return;
    Ref<winrt::ToastNotificationHistory> history;
    if (FAILED(manager->get_History(history.put())) || history.get() == nullptr) return;
    const Hstring name(group);
    const Hstring id(app_id);
    (void)history->RemoveGroupWithId(name.get(), id.get());
  }
};

/// Whether `path` holds exactly the sender's icon.
bool holds_icon(const std::filesystem::path& path) {
  // A file that is missing or can't be opened counts as not holding the icon, which leads
  // register_sender to write it.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // One byte more than the icon, so that a longer file is noticed: the icon has 1293 bytes, and a
  // file with the same start and extra data gives a count of 1294 and is refused.
  std::array<char, k_icon.size() + 1> read{};
  in.read(read.data(), static_cast<std::streamsize>(read.size()));
  return static_cast<std::size_t>(in.gcount()) == k_icon.size() &&
         std::memcmp(read.data(), k_icon.data(), k_icon.size()) == 0;
}

/// Writes the icon through a new temporary file moved over `path`; a
/// failed attempt leaves no temporary file behind.
bool write_icon(const std::filesystem::path& folder, const std::filesystem::path& path) {
  // With an error code passed in, a failure comes back as a value and not as an exception. A
  // folder that already exists is no error.
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return false;
  constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
  // Another round is made just for a name that is already taken. Any other outcome, good or bad,
  // returns from within the loop.
  for (int attempt = 0; attempt < 65536; ++attempt) {
    std::wstring name = L".tmp";
    // Six picks from 62 characters give names such as ".tmpAb3xZ9", with about 57 billion
    // possibilities, so a repeat is rare.
    for (int i = 0; i < 6; ++i) name += static_cast<wchar_t>(letters[pick(random)]);
    // The temporary file lies in the icon's own folder, so the later move is a rename within one
    // volume and not a copy.
    const std::filesystem::path temporary = folder / name;
    // CREATE_NEW fails if the name exists, so another writer's file isn't overwritten. The share
    // mode of zero keeps others from opening the file while it is being written.
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return false;
    }
    DWORD written = 0;
    // A short write counts as a failure too, even when the call itself reports success.
    const bool wrote = WriteFile(file, k_icon.data(), static_cast<DWORD>(k_icon.size()), &written, nullptr) != 0 &&
                       written == k_icon.size();
    // The handle is closed whether or not the write worked. It has to be closed before the move,
    // since it was opened without sharing and would block the rename.
    const bool closed = CloseHandle(file) != 0;
    // The temporary attribute is cleared first, as the move would carry it over to the final icon.
    // The move replaces an existing file in one step, so the icon's name doesn't stand for a
    // half-written file.
    if (wrote && closed && SetFileAttributesW(temporary.c_str(), FILE_ATTRIBUTE_NORMAL) != 0 &&
        MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) {
      return true;
    }
    // Reached when the write, close, attribute change or move failed. The handle is closed by now,
    // so the file can be deleted.
    DeleteFileW(temporary.c_str());
    return false;
  }
  return false;
}

/// Whether UTF-16 `text` has no unpaired surrogate.
bool is_unicode(std::wstring_view text) {
  // The conversion below returns zero for empty input, which would look like a failure.
  if (text.empty()) return true;
  // Nothing is converted, as the output buffer is null; the call just measures. With the strict
  // flag an unpaired surrogate makes it return 0, while valid text gives a positive size.
  return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0,
                             nullptr, nullptr) > 0;
}

/// Writes the string value `name` = `text` unless it already reads so.
bool ensure_value(HKEY key, const wchar_t* name, std::wstring_view text) {
  // Compares before writing, so an unchanged registration causes no registry write. A value that
  // is missing, of another type, larger than 64 KiB or unreadable is simply written afresh.
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && size <= 64 * 1024) {
    // The size is in bytes. "Veska" stored with its terminator takes 12, which gives 12 / 2 + 1 =
    // 7 characters of room; the extra one also covers an odd byte count.
    std::wstring present(size / sizeof(wchar_t) + 1, L'\0');
    // Goes in as the buffer's limit and comes out as the bytes read. If the value has grown since
    // it was measured, the call fails and the value is rewritten.
    DWORD read = size;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(present.data()), &read) ==
        ERROR_SUCCESS) {
      // Cuts the buffer to what was read, then strips the terminators, which a stored string may
      // or may not have. For "Veska", 12 bytes become 6 characters, and 5 once the null is gone.
      present.resize(std::min<std::size_t>(read / sizeof(wchar_t), present.size()));
      while (!present.empty() && present.back() == L'\0') present.pop_back();
      if (present == text) return true;
    }
  }
  // Keeps the byte count, terminator included, well within the DWORD it is cast to below.
  if ((text.size() + 1) * sizeof(wchar_t) > 0x7FFFFFFFU) return false;
  // A view need not end in a null, and the registry string is stored with one, so a terminated
  // copy is made.
  const std::wstring value(text);
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

// Makes sure of the icon first and the registry values second, so IconUri is written once the file
// it points to is there. Returns nothing on success, otherwise the text for the step that failed.
// Calling it again is cheap: when everything matches, it just reads.
std::optional<std::string_view> register_sender(std::wstring_view app_id) {
  // With no buffer the call returns the room needed, terminator included; zero means the variable
  // isn't set.
  const DWORD needed = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
  if (needed == 0) return k_no_user_folder;
  std::wstring local(needed, L'\0');
  // The second call returns the length without the terminator. For a path of 20 characters
  // `needed` is 21 and the string is cut back to 20. A variable that is set but empty ends with
  // length 0 and is refused next.
  local.resize(GetEnvironmentVariableW(L"LOCALAPPDATA", local.data(), needed));
  if (local.empty()) return k_no_user_folder;
  const std::filesystem::path folder = std::filesystem::path(local) / L"Veska" / L"notifications";
  const std::filesystem::path icon = folder / L"notification-app-icon.png";
  // A failed write is forgiven when another writer left the icon right.
  if (!holds_icon(icon) && !write_icon(folder, icon) && !holds_icon(icon)) return k_icon_failed;
  const std::wstring icon_text = icon.wstring();
  // A Windows path may contain unpaired surrogates, which have no valid Unicode form. Such a path
  // is refused before it gets into the registry.
  if (!is_unicode(icon_text)) return k_icon_path_failed;

  // The key lies under the current user's classes, so no administrator rights are needed.
  const std::wstring key_path = L"Software\\Classes\\AppUserModelId\\" + std::wstring(app_id);
  HKEY key = nullptr;
  // Opens the key if it exists and creates it otherwise. Read access is needed for the comparison
  // in ensure_value, set access for its write.
  if (RegCreateKeyExW(HKEY_CURRENT_USER, key_path.c_str(), 0, nullptr, 0, KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY,
                      nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return k_key_failed;
  }
  // The chain stops at the first value that fails. Values written before it stay, and the next
  // registration finds them already right.
  const bool written = ensure_value(key, L"DisplayName", L"Veska") && ensure_value(key, L"IconUri", icon_text) &&
                       ensure_value(key, L"CustomActivator", k_activator);
  // Closed before the result is looked at, so the failing path doesn't leak the key.
  RegCloseKey(key);
  if (!written) return k_value_failed;
  return std::nullopt;
}

/// Clicks on the toasts, handed to the listener on the system's thread;
/// the latest few wait while nobody listens yet.
class ToastClicks {
 public:
  // Called on a system thread, once for a click. It either queues the click or passes it on, and
  // the decision is made under the lock so that a click can't slip between the check and a
  // listener being set.
  void clicked(const std::string& group, std::uint64_t tag) {
    std::function<void(std::string, std::uint64_t)> handler;
    {
      const std::lock_guard lock(m_mutex);
      if (!m_handler) {
        // At the limit the oldest click makes way: with 64 waiting, the 65th pushes out the first.
        if (m_waiting.size() == k_waiting_clicks) m_waiting.pop_front();
        m_waiting.emplace_back(group, tag);
        return;
      }
      // A copy is taken so the call can happen outside the lock. Called with the mutex held, a
      // handler that itself calls listen would deadlock. A click already past this point still
      // reaches the old handler after a replacement.
      handler = m_handler;
    }
    handler(group, tag);
  }
  // Replaces the listener. An empty handler removes it, and later clicks are queued again. The
  // handler may run here on the caller's thread and, for new clicks, on a system thread at the
  // same time.
  void listen(std::function<void(std::string, std::uint64_t)> handler) {
    std::deque<std::pair<std::string, std::uint64_t>> waiting;
    {
      const std::lock_guard lock(m_mutex);
      m_handler = handler;
      // Taking the queue in the same locked section as setting the handler means each waiting
      // click is delivered once. With an empty handler the queue stays where it is, and the loop
      // below has nothing to call.
      if (handler) waiting.swap(m_waiting);
    }
    for (auto& [group, tag] : waiting) handler(std::move(group), tag);
  }

 private:
  // Guards both the handler and the queue; it isn't held while a handler runs.
  std::mutex m_mutex;
  std::function<void(std::string, std::uint64_t)> m_handler;
  std::deque<std::pair<std::string, std::uint64_t>> m_waiting;
};

class WindowsToasts final : public DesktopIntegration {
 public:
  // `center` must not be null, as the methods use it without a check.
  explicit WindowsToasts(std::shared_ptr<ToastCenter> center) : m_center(std::move(center)) {}

  // True when both the application's setting and the user-wide mode allow toasts. It also
  // registers the sender as a side effect, through toast_notifier.
  bool toasts_enabled() override {
    auto notifier = toast_notifier(*m_center, k_toast_app_id);
    if (!notifier) return false;
    const auto setting = (*notifier)->setting();
    // Zero passes, and so does k_not_found, because an identity without a stored setting hasn't
    // been switched off. Other numbers and errors mean no.
    if (setting ? *setting != 0 : setting.error() != k_not_found) return false;
    const auto mode = m_center->notification_mode();
    // Here any error counts as no, without an exception for k_not_found.
    return mode && *mode == 0;
  }

  // True when the system took the toast. Switched-off toasts and failures both give false, and the
  // failure's text is dropped.
  bool show_toast(std::string_view group, std::uint64_t tag, std::string_view title, std::string_view body) override {
    // The callback gets its own shared pointer and its own copy of the group. A toast can outlive
    // this object and the caller's view, and a click on it must still find valid data.
    auto clicks = m_clicks;
    const auto listed = show_windows_toast(*m_center, group, tag, title, body,
                                           [clicks, group = std::string(group), tag] { clicks->clicked(group, tag); });
    return listed.value_or(false);
  }

  // The group goes through the same conversion as in show_windows_toast, so the two names match.
  void remove_toast_group(std::string_view group) override { m_center->remove_group(wide(group), k_toast_app_id); }

  // Unlike toasts_enabled, this keeps an identity without a setting apart, as NotRegistered, and
  // hands the number on for the caller to judge.
  std::expected<std::uint8_t, NotificationSettingError> notification_setting() override {
    auto notifier = toast_notifier(*m_center, k_toast_app_id);
    if (!notifier) return std::unexpected(NotificationSettingError::Unavailable);
    const auto setting = (*notifier)->setting();
    if (!setting) {
      return std::unexpected(setting.error() == k_not_found ? NotificationSettingError::NotRegistered
                                                            : NotificationSettingError::Unavailable);
    }
    // Numbers outside 0 to 4 are reported as Unavailable, so a 5 isn't passed on; the check also
    // means the cast to one byte loses nothing.
    if (*setting < 0 || *setting > 4) return std::unexpected(NotificationSettingError::Unavailable);
    return static_cast<std::uint8_t>(*setting);
  }

  bool open_notification_settings() override { return false; }

  // Clicks that came before this call are delivered during it, on the calling thread, before it
  // returns.
  void on_toast_activated(std::function<void(std::string group, std::uint64_t tag)> handler) override {
    m_clicks->listen(std::move(handler));
  }

 private:
  std::shared_ptr<ToastCenter> m_center;
  // Shared with the callbacks of the toasts shown, so it lives until the last of them is released.
  std::shared_ptr<ToastClicks> m_clicks = std::make_shared<ToastClicks>();
};

}  // namespace

// Writes the number in lowercase hexadecimal without leading zeros, at most 16 characters for 64
// bits. Distinct numbers give distinct tags.
std::wstring toast_tag(std::uint64_t sequence) {
  constexpr std::wstring_view digits = L"0123456789abcdef";
  std::wstring out;
  // The test comes after the first round, so 0 gives "0" and not an empty tag.
  do {
    // The lowest four bits come first, so each digit goes in front of the earlier ones: 26 gives
    // "a", then "1a".
    out.insert(out.begin(), digits[sequence & 0xFU]);
    sequence >>= 4U;
  } while (sequence != 0);
  return out;
}

// Registers the sender before asking for the notifier, so Windows knows the identity by the time
// it is used. The error texts are constants of this file, so the returned view stays valid.
std::expected<std::unique_ptr<ToastNotifierPort>, std::string_view> toast_notifier(ToastCenter& center,
                                                                                    std::wstring_view app_id) {
  if (auto failed = register_sender(app_id)) return std::unexpected(*failed);
  auto notifier = center.notifier(app_id);
  // A center that reports success with a null notifier is treated as a failure, so callers may
  // dereference the result.
  if (!notifier || *notifier == nullptr) return std::unexpected(k_no_notifier);
  return std::move(*notifier);
}

// Returns true when the toast was handed over, false when the setting is off, and a text when
// something failed. `activated` is dropped unused unless the toast gets as far as being built.
std::expected<bool, std::string_view> show_windows_toast(ToastCenter& center, std::string_view group,
                                                        std::uint64_t sequence, std::string_view title,
                                                        std::string_view body, std::function<void()> activated) {
  auto notifier = toast_notifier(center, k_toast_app_id);
  if (!notifier) return std::unexpected(notifier.error());
  const auto setting = (*notifier)->setting();
  // A missing setting is let through, since an identity that has shown nothing yet may have none;
  // stopping here would block its first toast.
  if (!setting && setting.error() != k_not_found) return std::unexpected(k_setting_failed);
  // Toasts the user switched off show nothing, and that is no failure.
  if (setting && *setting != 0) return false;
  // The fields are the template, title, body, tag and group in that order. The template goes in
  // unfilled, and the lines are put in as node text later on.
  ToastEntry entry{std::wstring(k_template), wide(clean_toast_text(title, false)), wide(clean_toast_text(body, false)),
                   toast_tag(sequence), wide(group)};
  // Success carries no step, so value_or sends it to the Show case, where `failed` tells it apart
  // from a real Show failure.
  switch (const auto failed = (*notifier)->show(entry, std::move(activated)); failed.value_or(ToastStep::Show)) {
    case ToastStep::Build:
      return std::unexpected(k_build_failed);
    case ToastStep::SilencePopup:
      return std::unexpected(k_popup_failed);
    case ToastStep::Show:
      if (failed) return std::unexpected(k_show_failed);
      break;
  }
  return true;
}

std::shared_ptr<ToastCenter> system_toast_center() { return std::make_shared<SystemToastCenter>(); }

std::shared_ptr<DesktopIntegration> windows_toasts(std::shared_ptr<ToastCenter> center) {
  return std::make_shared<WindowsToasts>(std::move(center));
}

}  // namespace veska::platform
