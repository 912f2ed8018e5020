// The camera library: matrix operations on inline storage, rotations by three
// angles, the DLT and its camera parameters, and the camera manipulation the
// 3-D view uses to rescale and orbit its camera.
#include "view3d/camera.h"
#include <cmath>
#include <cstring>

namespace {
const double Pi = 3.14159265358979323846;
// Below this |cos a2| the rotation is treated as the gimbal case: a1 and a3
// are then separable only to about 1e-16 / |cos a2|, and setting a3 = 0
// costs an error of about |cos a2|.
const double kGimbalCosine = 1e-8;

// Storage held outside the struct takes any size; inline storage holds up to 9 elements: 2x4 (8)
// fits, 2x5 (10) does not.
int FitsInline(const Matrix *m, int rows, int columns) {
    return m->elements || rows * columns <= 9;
}

// Rounding can push a sine slightly past 1; clamping keeps asin from returning NaN.
double Clamp1(double v) { return v < -1.0 ? -1.0 : (v > 1.0 ? 1.0 : v); }

// The rows of a rotation as plain numbers.
struct Rotation {
    double r[3][3];
};

// Reads through MatrixAt, so inline or external storage both work.
Rotation RotationOf(const Matrix *m) {
    Rotation r;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            r.r[i][j] = MatrixAt(m, i, j);
    return r;
}

// Always stores inline, as a 3x3 with no outside storage.
void StoreRotation(Matrix *m, const Rotation &r) {
    MakeMatrix3(m);
    std::memcpy(m->inlineElements, r.r, sizeof r.r);
}

Rotation AngleRotation(double a1, double a2, double a3) {
    Matrix m;
    RotationFromAngles(&m, a1, a2, a3);
    return RotationOf(&m);
}

// An angle brought back below 2 pi after adding pi.
double AddPi(double a) {
    // Example: 1.5 pi becomes 2.5 pi and then 0.5 pi; only one subtraction is made.
    a = a + Pi;
    if (a > 2 * Pi) a = a - 2 * Pi;
    return a;
}
} // namespace

// Zero-filled 3x3 on inline storage; any outside storage pointer is dropped.
void MakeMatrix3(Matrix *m) {
    m->columns = 3;
    m->rows = 3;
    m->elements = nullptr;
    for (double &e : m->inlineElements)
        e = 0;
}

// The matrix refers to the caller's array without copying it, so that array must outlive the
// matrix and hold rows x columns values.
void MakeMatrix(Matrix *m, int rows, int columns, double *elements) {
    m->columns = columns;
    m->rows = rows;
    m->elements = elements;
}

int SetIdentity(Matrix *m, int n) {
    if (!FitsInline(m, n, n)) return kMatrixTooLarge;
    m->rows = n;
    m->columns = n;
    double *e = MatrixElements(m);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            e[i * n + j] = i == j ? 1.0 : 0.0;
    return 0;
}

// memmove tolerates overlapping storage; a copy onto itself returns at once.
int CopyMatrix(Matrix *to, const Matrix *from) {
    if (to == from) return 0;
    if (!FitsInline(to, from->rows, from->columns)) return kMatrixTooLarge;
    to->rows = from->rows;
    to->columns = from->columns;
    std::memmove(MatrixElements(to), MatrixElements(from),
                 sizeof(double) * from->rows * from->columns);
    return 0;
}

// Results of up to 9 elements are built in scratch first, so transposing a small matrix onto
// itself does not read already-overwritten values.
int TransposeMatrix(Matrix *to, const Matrix *from) {
    const int rows = from->columns, columns = from->rows;
    if (!FitsInline(to, rows, columns)) return kMatrixTooLarge;
    const double *src = MatrixElements(from);
    double scratch[9];
    const int small = rows * columns <= 9;
    double *dst = small ? scratch : MatrixElements(to);
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < columns; j++)
            dst[i * columns + j] = src[j * from->columns + i];
    to->rows = rows;
    to->columns = columns;
    if (small) std::memcpy(MatrixElements(to), scratch, sizeof(double) * rows * columns);
    return 0;
}

// For results of up to 9 elements the products go to scratch, so c may share storage with a or b.
int MultiplyMatrix(Matrix *c, const Matrix *a, const Matrix *b) {
    if (a->columns != b->rows) return kMatrixDimensionMismatch;
    const int rows = a->rows, columns = b->columns, inner = a->columns;
    if (!FitsInline(c, rows, columns)) return kMatrixTooLarge;
    const double *ea = MatrixElements(a);
    const double *eb = MatrixElements(b);
    double scratch[9];
    const int small = rows * columns <= 9;
    double *dst = small ? scratch : MatrixElements(c);
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < columns; j++) {
            double sum = 0;
            for (int k = 0; k < inner; k++)
                sum = sum + ea[i * inner + k] * eb[k * columns + j];
            dst[i * columns + j] = sum;
        }
    c->rows = rows;
    c->columns = columns;
    if (small) std::memcpy(MatrixElements(c), scratch, sizeof(double) * rows * columns);
    return 0;
}

// A zero vector is left unchanged rather than divided by zero.
void NormaliseVector(double v[3]) {
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length == 0) return;
    v[0] = v[0] / length;
    v[1] = v[1] / length;
    v[2] = v[2] / length;
}

// The three values are computed before any is stored, so out may be the same array as a or b.
void CrossProduct(double out[3], const double a[3], const double b[3]) {
    const double x = a[1] * b[2] - a[2] * b[1];
    const double y = a[2] * b[0] - a[0] * b[2];
    const double z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

// Row-major storage; row 1 is (c2 s1, c2 c1, -s2), which is where AnglesFromRotation reads a2 from
// R12 and a1 from R10 and R11.
void RotationFromAngles(Matrix *m, double a1, double a2, double a3) {
    const double s1 = std::sin(a1), c1 = std::cos(a1);
    const double s2 = std::sin(a2), c2 = std::cos(a2);
    const double s3 = std::sin(a3), c3 = std::cos(a3);
    MakeMatrix3(m);
    double *r = m->inlineElements;
    r[0] = s3 * s1 * s2 + c3 * c1;
    r[1] = s3 * c1 * s2 - c3 * s1;
    r[2] = c2 * s3;
    r[3] = c2 * s1;
    r[4] = c2 * c1;
    r[5] = -s2;
    r[6] = c3 * s1 * s2 - s3 * c1;
    r[7] = c3 * c1 * s2 + s3 * s1;
    r[8] = c2 * c3;
}

void AnglesFromRotation(const Matrix *m, double *a1Out, double *a2Out, double *a3Out) {
    const Rotation r = RotationOf(m);
    double a1, a2, a3;
    // asin keeps a2 in [-pi/2, pi/2], so cos a2 is never negative and the atan2 pairs below keep
    // their signs.
    a2 = std::asin(Clamp1(-r.r[1][2]));
    const double c2 = std::cos(a2);
    if (!(std::fabs(c2) > kGimbalCosine)) {
        // Looking along the axis of a2: only one of a1 and a3 is free.
        a3 = 0;
        // With a3 = 0, row 0 becomes (c1, -s1, 0), so atan2(-R01, R00) is a1.
        a1 = std::atan2(-r.r[0][1], r.r[0][0]);
    } else {
        // sin a1 = R10 / c2 and cos a1 = R11 / c2 (c2 > 0), likewise a3 from
        // R02 and R22. Taking the pair keeps full precision close to the
        // gimbal, where c2 itself is known only roughly.
        a1 = std::atan2(r.r[1][0], r.r[1][1]);
        // R02 = c2 s3 and R22 = c2 c3, so with c2 > 0 this is a3.
        a3 = std::atan2(r.r[0][2], r.r[2][2]);
    }
    // The triple is rebuilt and its first row compared with the input; when the rebuilt entries
    // differ, the equivalent triple (a1 + pi, pi - a2, a3 + pi) is used instead.
    const Rotation back = AngleRotation(a1, a2, a3);
    if (std::fabs(back.r[0][0] - r.r[0][0]) > 1e-30 ||
        std::fabs(back.r[0][1] - r.r[0][1]) > 1e-30) {
        // The other triple of the same rotation.
        a1 = a1 + Pi;
        a2 = Pi - a2;
        a3 = a3 + Pi;
    }
    *a1Out = a1;
    *a2Out = a2;
    *a3Out = a3;
}

// D is minus the back row dotted with the projection centre; every coefficient is divided by it,
// so a zero or non-finite D is refused and *dlt is left untouched.
int ComposeDLT(const CameraParameters *camera, Dlt *dlt) {
    const Rotation r = AngleRotation(camera->a1, camera->a2, camera->a3);
    const double X0 = camera->X0, Y0 = camera->Y0, Z0 = camera->Z0;
    const double D = -(r.r[2][0] * X0 + r.r[2][1] * Y0 + r.r[2][2] * Z0);
    if (D == 0 || !std::isfinite(D)) return kCameraDegenerate;
    Dlt out;
    for (int k = 0; k < 3; k++) {
        // L1..L3 are (x0 R2 - fx R0) / D, L5..L7 are (y0 R2 - fy R1) / D and L9..L11 are R2 / D.
        out.L[k] = (float)((camera->x0 * r.r[2][k] - camera->fx * r.r[0][k]) / D);
        out.L[4 + k] = (float)((camera->y0 * r.r[2][k] - camera->fy * r.r[1][k]) / D);
        out.L[8 + k] = (float)(r.r[2][k] / D);
    }
    // The stored coefficients themselves put the centre on both planes.
    out.L[3] = (float)-((double)out.L[0] * X0 + (double)out.L[1] * Y0 + (double)out.L[2] * Z0);
    out.L[7] = (float)-((double)out.L[4] * X0 + (double)out.L[5] * Y0 + (double)out.L[6] * Z0);
    // Narrowing to float can overflow, so the stored values are checked and *dlt is written only
    // when all are finite.
    for (float v : out.L)
        if (!std::isfinite(v)) return kCameraDegenerate;
    *dlt = out;
    return 0;
}

// Inverts ComposeDLT: angles first, then principal point, distances and centre; rotation is
// optional and written only on success.
int DecomposeDLT(const Dlt *dlt, CameraParameters *camera, Matrix *rotation) {
    const double L1 = dlt->L[0], L2 = dlt->L[1], L3 = dlt->L[2], L4 = dlt->L[3];
    const double L5 = dlt->L[4], L6 = dlt->L[5], L7 = dlt->L[6], L8 = dlt->L[7];
    const double L9 = dlt->L[8], L10 = dlt->L[9], L11 = dlt->L[10];
    double a1 = std::atan2(L10 * L3 - L11 * L2, L1 * L11 - L3 * L9);
    double a2 = std::atan2(std::cos(a1) * L10 + std::sin(a1) * L9, L11);
    double a3 =
        -std::atan2(std::cos(a2) * L9 - std::sin(a1) * std::sin(a2) * L11, std::cos(a1) * L11);
    Rotation r = AngleRotation(a1, a2, a3);
    // A zero L9 or these zero rotation entries and minors are refused as degenerate before any
    // division uses them.
    if (L9 == 0 || r.r[1][0] == 0 || r.r[0][0] == 0 || r.r[2][0] == 0 ||
        r.r[1][1] * r.r[2][0] - r.r[1][0] * r.r[2][1] == 0 ||
        r.r[0][1] * r.r[2][0] - r.r[0][0] * r.r[2][1] == 0)
        return kCameraDegenerate;

    // n is |R2|^2 / D^2 = 1 / D^2; since R0 and R2 are orthogonal, (L1, L2, L3) . (L9, L10, L11)
    // is x0 / D^2, so dividing by n leaves x0.
    const double n = L9 * L9 + L10 * L10 + L11 * L11;
    const double x0 = (L1 * L9 + L2 * L10 + L3 * L11) / n;
    const double y0 = (L5 * L9 + L6 * L10 + L7 * L11) / n;
    // x0 (L9, L10, L11) - (L1, L2, L3) = fx R0 / D and (L9, L10, L11) = R2 / D:
    // the principal distances as whole-row projections, which keep their
    // precision when single elements of R come close to 0.
    const double vx[3] = {x0 * L9 - L1, x0 * L10 - L2, x0 * L11 - L3};
    const double vy[3] = {y0 * L9 - L5, y0 * L10 - L6, y0 * L11 - L7};
    // R2 dotted with R2 / D gives 1 / D.
    const double inverseD = r.r[2][0] * L9 + r.r[2][1] * L10 + r.r[2][2] * L11;
    double fx = (vx[0] * r.r[0][0] + vx[1] * r.r[0][1] + vx[2] * r.r[0][2]) / inverseD;
    double fy = (vy[0] * r.r[1][0] + vy[1] * r.r[1][1] + vy[2] * r.r[1][2]) / inverseD;

    // The projection centre: both numerators and the denominator vanish.
    const double det =
        L1 * (L6 * L11 - L7 * L10) - L2 * (L5 * L11 - L7 * L9) + L3 * (L5 * L10 - L6 * L9);
    if (det == 0 || !std::isfinite(det)) return kCameraDegenerate;
    const double b0 = -L4, b1 = -L8, b2 = -1.0;
    const double X0 =
        (b0 * (L6 * L11 - L7 * L10) - L2 * (b1 * L11 - L7 * b2) + L3 * (b1 * L10 - L6 * b2)) / det;
    const double Y0 =
        (L1 * (b1 * L11 - L7 * b2) - b0 * (L5 * L11 - L7 * L9) + L3 * (L5 * b2 - b1 * L9)) / det;
    const double Z0 =
        (L1 * (L6 * b2 - b1 * L10) - L2 * (L5 * b2 - b1 * L9) + b0 * (L5 * L10 - L6 * L9)) / det;

    // Negative distances are folded into the angles so that the stored fx and fy are positive, and
    // the rotation is rebuilt from the changed angles.
    if (fx < 0 || fy < 0) {
        if (fx < 0) {
            fx = -fx;
            a3 = -a3;
            a2 = AddPi(a2);
        }
        if (fy < 0) {
            fy = -fy;
            a3 = AddPi(a3);
        }
        r = AngleRotation(a1, a2, a3);
    }
    // Every value is checked before any field is written, so a failure leaves *camera unchanged.
    const double values[] = {X0, Y0, Z0, fx, fy, x0, y0, a1, a2, a3};
    for (double v : values)
        if (!std::isfinite(v)) return kCameraDegenerate;
    camera->X0 = (float)X0;
    camera->Y0 = (float)Y0;
    camera->Z0 = (float)Z0;
    camera->fx = (float)fx;
    camera->fy = (float)fy;
    camera->x0 = (float)x0;
    camera->y0 = (float)y0;
    camera->a1 = (float)a1;
    camera->a2 = (float)a2;
    camera->a3 = (float)a3;
    if (rotation) StoreRotation(rotation, r);
    return 0;
}

const CameraState InitialCameraState = {
    -20.0, 25.0, 600, 512, {97.1185, 97.1184, 79.2969}, {10.0, 10.0, 0.0}};

const Dlt InitialDlt = {{-12.3329f, 11.7862f, -0.223185f, 300.002f, 5.79651f, 5.7965f, -14.9603f,
                         172.331f, -0.000911146f, -0.000911145f, -0.000743946f}};

// Decomposes the incoming DLT, turns the camera about its own axes, moves the pivot, sets the
// zoom, refits to the new size and recomposes; *state and *out change only on success.
int ManipulateCamera(const double translation[3], const double angles[3], const double *zoom,
                     int width, int height, CameraState *state, const Dlt *in, Dlt *out) {
    if (state->scale == 0) return kCameraDegenerate;
    CameraState s = *state;
    // A width or height of zero or less keeps the reference size.
    if (width <= 0 || height <= 0) {
        width = s.referenceWidth;
        height = s.referenceHeight;
    }
    CameraParameters camera;
    Matrix m;
    if (DecomposeDLT(in, &camera, &m)) return kCameraDegenerate;
    Rotation r = RotationOf(&m);
    double fx = camera.fx, fy = camera.fy;
    // Work with the rows right, up and back: a negative fy (a3 + pi, which
    // negates the first and last rows).
    if (fy > 0) {
        fy = -fy;
        for (int j = 0; j < 3; j++) {
            r.r[0][j] = -r.r[0][j];
            r.r[2][j] = -r.r[2][j];
        }
    }
    // The principal point is stored relative to the centre in units of the shorter side: at
    // 1024x768 an x0 of 612 gives px = 100 / 768, about 0.130, and at 800x600 the new x0 is 400 +
    // 600 x 0.130, about 478.
    const int refMin = s.referenceWidth < s.referenceHeight ? s.referenceWidth : s.referenceHeight;
    if (refMin <= 0) return kCameraDegenerate;
    const double px = (camera.x0 - s.referenceWidth / 2) / refMin;
    const double py = (camera.y0 - s.referenceHeight / 2) / refMin;

    // Each nonzero angle turns about the camera's x, y then z axis; the offset is expressed in
    // camera coordinates before the turn and carried back with the turned rows, so it turns with
    // the camera.
    for (int k = 0; angles && k < 3; k++) {
        const double theta = angles[k];
        if (theta == 0) continue;
        // Any turn makes the scale negative; only its magnitude is used for the eye distance.
        s.scale = -std::fabs(s.scale);
        double inCamera[3];
        for (int i = 0; i < 3; i++)
            inCamera[i] =
                r.r[i][0] * s.offset[0] + r.r[i][1] * s.offset[1] + r.r[i][2] * s.offset[2];
        const double c = std::cos(theta), sn = std::sin(theta);
        double axis[3][3];
        if (k == 0) {
            const double rows[3][3] = {{1, 0, 0}, {0, c, sn}, {0, -sn, c}};
            std::memcpy(axis, rows, sizeof axis);
        } else if (k == 1) {
            const double rows[3][3] = {{c, 0, -sn}, {0, 1, 0}, {sn, 0, c}};
            std::memcpy(axis, rows, sizeof axis);
        } else {
            const double rows[3][3] = {{c, sn, 0}, {-sn, c, 0}, {0, 0, 1}};
            std::memcpy(axis, rows, sizeof axis);
        }
        Matrix a, old, turned;
        MakeMatrix3(&a);
        std::memcpy(a.inlineElements, axis, sizeof axis);
        StoreRotation(&old, r);
        MakeMatrix3(&turned);
        // Left-multiplying applies the turn in the camera's own frame.
        MultiplyMatrix(&turned, &a, &old);
        r = RotationOf(&turned);
        for (int i = 0; i < 3; i++)
            s.offset[i] =
                r.r[0][i] * inCamera[0] + r.r[1][i] * inCamera[1] + r.r[2][i] * inCamera[2];
    }
    if (translation)
        for (int i = 0; i < 3; i++)
            s.pivot[i] = s.pivot[i] + translation[i];
    if (zoom) s.zoom = *zoom;

    CameraParameters next;
    // The eye: |scale| x zoom along the back axis from pivot + offset.
    const double reach = std::fabs(s.scale);
    next.X0 = (float)(r.r[2][0] * reach * s.zoom + s.pivot[0] + s.offset[0]);
    next.Y0 = (float)(r.r[2][1] * reach * s.zoom + s.pivot[1] + s.offset[1]);
    next.Z0 = (float)(r.r[2][2] * reach * s.zoom + s.pivot[2] + s.offset[2]);
    const int newMin = width < height ? width : height;
    // Distances scale with the shorter side: from 1024x768 to 800x600 the ratio is 600 / 768, that
    // is 0.78125.
    const double ratio = (double)newMin / refMin;
    next.fx = (float)(fx * ratio);
    next.fy = (float)(fy * ratio);
    next.x0 = (float)(width / 2 + newMin * px);
    next.y0 = (float)(height / 2 + newMin * py);
    Matrix turned;
    StoreRotation(&turned, r);
    double a1, a2, a3;
    AnglesFromRotation(&turned, &a1, &a2, &a3);
    next.a1 = (float)a1;
    next.a2 = (float)a2;
    next.a3 = (float)a3;
    Dlt result;
    // A degenerate result leaves *state and *out untouched.
    if (ComposeDLT(&next, &result)) return kCameraDegenerate;
    // The new size becomes the reference, so the next call scales from it.
    s.referenceWidth = width;
    s.referenceHeight = height;
    *state = s;
    *out = result;
    return 0;
}
