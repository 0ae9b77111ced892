/*
 * Lists the machine's physical devices through a short-lived Vulkan instance, then lets a caller
 * sort real GPUs from the rest by the recorded type.
 */
#include "gpu/vulkan_devices.h"

#include <memory>
#include <type_traits>

namespace quillon::testing {

namespace {

struct InstanceDeleter {
    void operator()(VkInstance instance) const { vkDestroyInstance(instance, nullptr); }
};
using InstancePtr = std::unique_ptr<std::remove_pointer_t<VkInstance>, InstanceDeleter>;

}  // namespace

std::vector<VulkanDevice> vulkan_devices() {
    VkApplicationInfo application{};
    application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    application.pApplicationName = "quillon-gpu-tests";
    application.apiVersion = VK_API_VERSION_1_2;
    VkInstanceCreateInfo create{};
    create.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    create.pApplicationInfo = &application;
    VkInstance raw = VK_NULL_HANDLE;
    // Without any driver the loader refuses the instance itself.
    if (vkCreateInstance(&create, nullptr, &raw) != VK_SUCCESS) return {};
    // Owned from here on, so each later return, early or not, destroys the instance; the device
    // handles belong to it and need no release.
    InstancePtr instance(raw);

    std::uint32_t count = 0;
    if (vkEnumeratePhysicalDevices(instance.get(), &count, nullptr) != VK_SUCCESS) return {};
    std::vector<VkPhysicalDevice> physical(count);
    // The first call only fills count, the second the handles; VK_INCOMPLETE, when more devices
    // exist than were counted, also gives an empty list.
    if (vkEnumeratePhysicalDevices(instance.get(), &count, physical.data()) != VK_SUCCESS) return {};
    std::vector<VulkanDevice> devices;
    for (VkPhysicalDevice device : physical) {
        VkPhysicalDeviceProperties properties{};
        vkGetPhysicalDeviceProperties(device, &properties);
        // The name is copied into a std::string, since properties ends with this pass.
        devices.push_back({properties.deviceName, properties.deviceType});
    }
    return devices;
}

bool has_gpu(const std::vector<VulkanDevice>& devices) {
    for (const auto& device : devices) {
        // Virtual GPUs, processors and other types don't count, so a list holding only lavapipe
        // gives false, as does an empty one.
        if (device.type == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU || device.type == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU)
            return true;
    }
    return false;
}

}  // namespace quillon::testing
