// The camera and its numerical library: a small dense matrix type, rotations
// by three angles, the eleven-coefficient DLT that maps world points straight
// to pixels, its conversion to and from the camera's parameters, and the
// rescaling and rotation of the camera about its pivot.
#pragma once
#include <cstdint>

// A dense row-major matrix. With elements null it uses the nine elements
// carried inline, so a 3 x 3 matrix needs no storage of its own (and a copy
// of the struct stays valid). No operation allocates.
struct Matrix {
    int32_t columns;
    int32_t rows;
    double *elements; // row stride = columns; null: inlineElements
    double inlineElements[9];
};

inline double *MatrixElements(Matrix *m) { return m->elements ? m->elements : m->inlineElements; }
inline const double *MatrixElements(const Matrix *m) {
    return m->elements ? m->elements : m->inlineElements;
}
inline double MatrixAt(const Matrix *m, int row, int column) {
    return MatrixElements(m)[row * m->columns + column];
}

// Every matrix is made with MakeMatrix3 or MakeMatrix before its first use,
// results included. Matrix results: 0 success, else nothing was written.
constexpr int kMatrixDimensionMismatch = 1;
constexpr int kMatrixTooLarge = 2; // more than nine elements for inline storage

// A 3 x 3 zero matrix on its inline storage.
void MakeMatrix3(Matrix *m);
// A rows x columns matrix over a caller's buffer of rows x columns doubles.
void MakeMatrix(Matrix *m, int rows, int columns, double *elements);
// The n x n identity.
int SetIdentity(Matrix *m, int n);
// Dimensions and elements of `from` into `to`.
int CopyMatrix(Matrix *to, const Matrix *from);
// `to` = transpose of `from`; the two may be the same matrix when it has at
// most nine elements.
int TransposeMatrix(Matrix *to, const Matrix *from);
// c = a x b. Fails with kMatrixDimensionMismatch, c untouched, when a's
// column count differs from b's row count. c may be a or b when the result
// has at most nine elements.
int MultiplyMatrix(Matrix *c, const Matrix *a, const Matrix *b);
// Scales a 3-vector to length 1; a zero vector stays zero.
void NormaliseVector(double v[3]);
// out = a x b; out may be a or b.
void CrossProduct(double out[3], const double a[3], const double b[3]);

// Fills a 3 x 3 matrix with the rotation of the three angles (radians):
//   R0 = (s3 s1 s2 + c3 c1, s3 c1 s2 - c3 s1, c2 s3)
//   R1 = (c2 s1, c2 c1, -s2)
//   R2 = (c3 s1 s2 - s3 c1, c3 c1 s2 + s3 s1, c2 c3)
void RotationFromAngles(Matrix *m, double a1, double a2, double a3);
// Angles that rebuild the rotation; when cos a2 vanishes only a1 is free
// and a3 is 0.
void AnglesFromRotation(const Matrix *m, double *a1, double *a2, double *a3);

// x = (L1 X + L2 Y + L3 Z + L4) / (L9 X + L10 Y + L11 Z + 1),
// y = (L5 X + L6 Y + L7 Z + L8) / (L9 X + L10 Y + L11 Z + 1).
struct Dlt {
    float L[11]; // L1..L11
};
static_assert(sizeof(Dlt) == 44);

struct CameraParameters {
    float X0, Y0, Z0; // projection centre
    float fx, fy;     // principal distances, pixels
    float x0, y0;     // principal point
    float a1, a2, a3; // rotation angles, radians
};
static_assert(sizeof(CameraParameters) == 40);

// Camera results: 0 success; on failure the outputs are untouched.
constexpr int kCameraDegenerate = 1;

// The DLT of a camera: x = x0 - fx (R0 . d) / (R2 . d) and
// y = y0 - fy (R1 . d) / (R2 . d), d = P - (X0, Y0, Z0).
int ComposeDLT(const CameraParameters *camera, Dlt *dlt);
// The camera of a DLT, with positive principal distances (the rows of the
// rotation are then image-left, image-up and the viewing direction).
// `rotation` may be null.
int DecomposeDLT(const Dlt *dlt, CameraParameters *camera, Matrix *rotation);

// What the view keeps beside its DLT: the eye sits |scale| x zoom along the
// back axis from pivot + offset.
struct CameraState {
    double scale;
    double zoom;
    int32_t referenceWidth; // panel the DLT was made for
    int32_t referenceHeight;
    double offset[3]; // kept fixed in the camera's frame
    double pivot[3];
};

extern const CameraState InitialCameraState;
extern const Dlt InitialDlt;

// Rescales the camera to a width x height panel (0 for either: the stored
// reference size) and, with `angles`, turns it about its right, up and back
// axes (angles[0..2], radians, each non-zero one in that order) around the
// pivot. `translation` moves the pivot; `zoom` replaces the zoom. Either
// may be null. The result is written to `out` (which may be `in`) and the
// state's reference size becomes the panel's. Fails, leaving `out` and the
// state as they were, when the camera scale is 0 or the DLT does not
// decompose or compose.
int ManipulateCamera(const double translation[3], const double angles[3], const double *zoom,
                     int width, int height, CameraState *state, const Dlt *in, Dlt *out);
