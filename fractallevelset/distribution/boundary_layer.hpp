#pragma once
// Where two ranks' slabs meet: which weld keys lie on a cube layer's plane,
// and faces by their vertices' keys, so that ranks can match what both made.

#include "fractallevelset/mesh/mesh_sink.hpp"

#include <cstdint>

namespace qorcuda {
namespace fractallevelset {

// Whether both sample points of key lie on cube layer k's plane of a grid of
// nx x ny cubes per layer.
bool key_on_layer(int nx, int ny, weld_key const& key, long k);

bool key_less(weld_key const& l, weld_key const& r);

// A face by its vertices' keys, turned so that the smallest key comes first.
struct face_keys {
    weld_key k[3];
};

// The face of keys k (three distinct keys), turned to its smallest key.
face_keys turned_face(const weld_key* k);

bool face_less(face_keys const& l, face_keys const& r);

} // namespace fractallevelset
} // namespace qorcuda
