// Card images: a card's true state as a small JSON document, so a card keeps between runs.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "reader/card.h"

namespace zelmar::reader {

nlohmann::json SaveImage(const Card& card);
// Throws std::runtime_error naming the field for an image that does not describe a card of
// its type: sizes within what the model can be, every field of its kind and in range.
std::unique_ptr<Card> LoadImage(const nlohmann::json& image);
// The same from JSON text; every error is a std::runtime_error that starts with `name`.
std::unique_ptr<Card> LoadImageText(const std::string& text, const std::string& name);

std::unique_ptr<Card> LoadImageFile(const std::string& path);
// Writes a temporary file beside `path` (created new, never through a link, mode 0600),
// syncs it and renames it into place; throws std::runtime_error when any step fails.
void SaveImageFile(const Card& card, const std::string& path);

}  // namespace zelmar::reader
