// Painting into a dialog during its paint handler, in client pixels: solid fills,
// fonts by height/width/weight/face, text with a left or right reference point,
// icons. Text is drawn without filling its cells.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "geometry.h"

class QPainter;
class Icon;

// Colours are 0x00BBGGRR, as settings files write them: red in bits 0-7, green 8-15, blue 16-23.
using ColorRef = uint32_t;

enum class TextAlign { Left, Right }; // where the reference point lies: text's top-left or top-right

struct FontSpec {
    int height = 0; // > 0 cell height, < 0 character height, 0 default (pixels)
    int width = 0;  // average character width, 0 the face's own (pixels)
    int weight = 0; // 100..900, 0 normal
    std::string face;
};

class PaintContext {
public:
    explicit PaintContext(QPainter& painter) : painter_(painter) {}

    void FillRect(const Rect& rect, ColorRef color);
    void SelectFont(const FontSpec& font);
    void SetTextColor(ColorRef color);
    void SetTextAlign(TextAlign align) { align_ = align; }
    // (x, y) is the top-left or top-right corner of the text's cell, by the alignment.
    void TextOut(int x, int y, std::string_view text);
    // size x size pixels with the top-left corner at (x, y).
    void DrawIcon(int x, int y, int size, const Icon& icon);

private:
    QPainter& painter_;
    TextAlign align_ = TextAlign::Left;
};
