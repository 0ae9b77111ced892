#pragma once

// The Vulkan devices this machine's drivers report, asked of the Vulkan
// loader directly rather than through ggml: what ggml's backend offers is
// the thing under test, and this is what it should have found.

#include <string>
#include <vector>

#include <vulkan/vulkan.h>

namespace quillon::testing {

struct VulkanDevice {
    std::string name;  // the driver's name for it, e.g. "llvmpipe (LLVM 15.0.6, 256 bits)"
    VkPhysicalDeviceType type;
};

// Every physical device of every driver the loader finds (it honours
// VK_ICD_FILENAMES and VK_DRIVER_FILES); empty when there is no driver, or no
// loader-level instance could be made.
std::vector<VulkanDevice> vulkan_devices();

// True when some device is a discrete or an integrated GPU: the kinds ggml's
// Vulkan backend takes by default. A processor that speaks Vulkan, such as
// Mesa's lavapipe, is not one.
bool has_gpu(const std::vector<VulkanDevice>& devices);

}  // namespace quillon::testing
