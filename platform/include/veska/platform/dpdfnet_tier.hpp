#pragma once

/// A DPDFNet model as a tier of the noise suppressor (Linux build only: the
/// Windows build has no DPDFNet).

#include <memory>
#include <optional>

#include "veska/noise_suppression/dpdfnet_model.hpp"
#include "veska/platform/noise_suppressor.hpp"

namespace veska::platform {

/// The model as a tier with the suppressor's output floor (0.001) on; none
/// for none.
[[nodiscard]] std::unique_ptr<SuppressionModel> dpdfnet_tier(std::optional<noise_suppression::DpdfnetModel> model);

}  // namespace veska::platform
