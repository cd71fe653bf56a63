#include "batch/names.h"

namespace qelt::batch {
namespace {

template <typename Value, std::size_t N>
std::optional<Value> valueNamed(const std::array<const char*, N>& names, std::string_view name)
{
    for (std::size_t i = 0; i < N; ++i)
        if (name == names[i])
            return static_cast<Value>(i);
    return std::nullopt;
}

template <std::size_t N>
const char* nameAt(const std::array<const char*, N>& names, int value)
{
    return value >= 0 && static_cast<std::size_t>(value) < N ? names[static_cast<std::size_t>(value)] : names[0];
}

}  // namespace

const char* nameOf(Connexity connexity) { return nameAt(kConnexityNames, static_cast<int>(connexity)); }
const char* nameOf(Noise noise) { return nameAt(kNoiseNames, static_cast<int>(noise)); }
const char* nameOf(Occlusions occlusions) { return nameAt(kOcclusionNames, static_cast<int>(occlusions)); }

std::optional<Connexity> connexityNamed(std::string_view name) { return valueNamed<Connexity>(kConnexityNames, name); }
std::optional<Noise> noiseNamed(std::string_view name) { return valueNamed<Noise>(kNoiseNames, name); }
std::optional<Occlusions> occlusionsNamed(std::string_view name)
{
    return valueNamed<Occlusions>(kOcclusionNames, name);
}

}  // namespace qelt::batch
