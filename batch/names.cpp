/*
 * Translates the Connexity, Noise and Occlusions settings between enum values and names, and tells
 * which amounts a noise model takes. Both directions rest on one rule: an enum's underlying value
 * is the index of its name, so the arrays in names.h and the enums must keep the same order.
 * checkAmount builds its refusal from amountRange and nameOf.
 */
#include "batch/names.h"

#include <limits>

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
    // A value outside the array gives the first name instead of a read past the end: 7 in
    // kNoiseNames gives "none".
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

AmountRange amountRange(Noise noise)
{
    constexpr int most = std::numeric_limits<int>::max();
    switch (noise) {
    case Noise::Transmission:
    case Noise::SaltPepper:
        return {0, 100, "a percentage of pixels from 0 to 100"};
    case Noise::Normal:
        return {0, most, "a deviation of 0 or more colour levels"};
    case Noise::None:
        break;
    }
    return {std::numeric_limits<int>::min(), most, "a whole number"};
}

Outcome<> checkAmount(Noise noise, long long amount)
{
    const AmountRange range = amountRange(noise);
    // The comparison is made in long long, so with a 32-bit int an amount of 3000000000 is refused
    // as it stands and not wrapped first.
    if (amount >= range.lowest && amount <= range.highest)
        return {};
    return Failure{std::to_string(amount) + " is not " + range.meaning + ", as " + nameOf(noise) + " noise takes"};
}

}  // namespace qelt::batch
