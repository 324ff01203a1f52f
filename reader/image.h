// Card images: a card's true state as a small JSON document, so a card keeps between runs.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "reader/card.h"

namespace zelmar::reader {

nlohmann::json SaveImage(const Card& card);
// Throws std::runtime_error (or a JSON error) for an image that does not describe a card.
std::unique_ptr<Card> LoadImage(const nlohmann::json& image);

std::unique_ptr<Card> LoadImageFile(const std::string& path);
void SaveImageFile(const Card& card, const std::string& path);

}  // namespace zelmar::reader
