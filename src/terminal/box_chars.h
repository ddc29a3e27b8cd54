#pragma once
// The code page 437 box characters the door draws frames and rules with.
namespace quorl {

constexpr char kBoxTopLeft = '\xDA';
constexpr char kBoxTopTee = '\xC2';
constexpr char kBoxTopRight = '\xBF';
constexpr char kBoxVertical = '\xB3';
constexpr char kBoxBottomLeft = '\xC0';
constexpr char kBoxBottomTee = '\xC1';
constexpr char kBoxBottomRight = '\xD9';
constexpr char kBoxHorizontal = '\xC4';

}  // namespace quorl
