#pragma once
// Random text for the property checks, from a fixed seed, and text as their
// reports show it.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

class Randomness {
public:
    explicit Randomness(std::uint32_t seed) : engine_(seed) {}
    // 0 .. bound-1
    std::uint32_t Below(std::uint32_t bound) { return bound == 0 ? 0 : engine_() % bound; }
    bool Percent(std::uint32_t chance) { return Below(100) < chance; }
    template <typename T, std::size_t N>
    const T& Pick(const T (&items)[N]) { return items[Below(N)]; }

private:
    std::mt19937 engine_;
};

struct TextShape {
    bool loneSurrogates = true;  // only where nothing converts the text to UTF-8 and back
    std::uint32_t maxLength = 24;
};

// Letters, digits, the characters that matter to the splitter, the parser or
// the stream reader, control characters, non-ASCII text and surrogates.
std::wstring RandomText(Randomness& random, const TextShape& shape);

// Text as it reaches a redirected stream: each \n as \r\n, then UTF-8.
std::string AsRedirected(const std::wstring& text);
// ASCII as it is, everything else as \uXXXX; text longer than `shown` units cut there.
std::string Printable(const std::wstring& text, std::size_t shown = 120);
// Where two byte strings part, with a few bytes of each around it.
std::string FirstDifference(const std::string& actual, const std::string& expected);
// ["...", "..."] with each argument Printable.
std::string DescribeVector(const std::vector<std::wstring>& arguments);
