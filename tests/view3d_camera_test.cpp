// The camera library: matrix operations, rotations by three angles and back,
// the DLT and its camera parameters, and the manipulation that rescales and
// turns the view's camera.
#include "view3d/camera.h"
#include <cmath>
#include <gtest/gtest.h>

namespace {
const double Pi = 3.14159265358979323846;

double MaxDifference(const Matrix &a, const Matrix &b) {
    double worst = 0;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            worst = std::fmax(worst, std::fabs(MatrixAt(&a, i, j) - MatrixAt(&b, i, j)));
    return worst;
}

void SetRows(Matrix *m, const double r0[3], const double r1[3], const double r2[3]) {
    MakeMatrix3(m);
    for (int j = 0; j < 3; j++) {
        m->inlineElements[j] = r0[j];
        m->inlineElements[3 + j] = r1[j];
        m->inlineElements[6 + j] = r2[j];
    }
}

struct Projection {
    double x, y, q; // pixel and denominator
};

Projection Project(const Dlt &d, double X, double Y, double Z) {
    const double q = d.L[8] * X + d.L[9] * Y + d.L[10] * Z + 1;
    return {(d.L[0] * X + d.L[1] * Y + d.L[2] * Z + d.L[3]) / q,
            (d.L[4] * X + d.L[5] * Y + d.L[6] * Z + d.L[7]) / q, q};
}

// The frame (right, up, back) and eye of a DLT.
struct Frame {
    double r[3], u[3], b[3], eye[3];
    float f, fy, x0, y0;
};

Frame FrameOf(const Dlt &d) {
    CameraParameters c;
    Matrix m;
    EXPECT_EQ(DecomposeDLT(&d, &c, &m), 0);
    Frame f;
    for (int k = 0; k < 3; k++) {
        f.r[k] = -MatrixAt(&m, 0, k);
        f.u[k] = MatrixAt(&m, 1, k);
        f.b[k] = -MatrixAt(&m, 2, k);
    }
    f.eye[0] = c.X0;
    f.eye[1] = c.Y0;
    f.eye[2] = c.Z0;
    f.f = c.fx;
    f.fy = c.fy;
    f.x0 = c.x0;
    f.y0 = c.y0;
    return f;
}

double Distance(const double a[3], const double b[3]) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

const double Pivot[3] = {10, 10, 0};
} // namespace

TEST(MatrixTest, IdentityCopyTransposeMultiply) {
    Matrix a, b, c;
    MakeMatrix3(&a);
    ASSERT_EQ(SetIdentity(&a, 3), 0);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            EXPECT_EQ(MatrixAt(&a, i, j), i == j ? 1.0 : 0.0);

    // A 2 x 3 matrix on a buffer, transposed onto inline storage.
    double buffer[6] = {1, 2, 3, 4, 5, 6};
    Matrix wide;
    MakeMatrix(&wide, 2, 3, buffer);
    MakeMatrix3(&b);
    ASSERT_EQ(TransposeMatrix(&b, &wide), 0);
    EXPECT_EQ(b.rows, 3);
    EXPECT_EQ(b.columns, 2);
    EXPECT_EQ(MatrixAt(&b, 2, 0), 3.0);
    EXPECT_EQ(MatrixAt(&b, 0, 1), 4.0);

    // (2 x 3) x (3 x 2) = 2 x 2, written over one of its own operands.
    ASSERT_EQ(MultiplyMatrix(&b, &wide, &b), 0);
    EXPECT_EQ(b.rows, 2);
    EXPECT_EQ(b.columns, 2);
    EXPECT_EQ(MatrixAt(&b, 0, 0), 14.0);
    EXPECT_EQ(MatrixAt(&b, 0, 1), 32.0);
    EXPECT_EQ(MatrixAt(&b, 1, 1), 77.0);

    // In-place transpose and a copy that keeps its own storage.
    RotationFromAngles(&a, 0.3, -0.2, 1.1);
    MakeMatrix3(&c);
    ASSERT_EQ(CopyMatrix(&c, &a), 0);
    Matrix copy = a; // a struct copy of an inline matrix stays valid
    ASSERT_EQ(TransposeMatrix(&a, &a), 0);
    EXPECT_EQ(MatrixAt(&a, 0, 2), MatrixAt(&c, 2, 0));
    EXPECT_EQ(MatrixAt(&copy, 2, 0), MatrixAt(&c, 2, 0));
    ASSERT_EQ(MultiplyMatrix(&b, &a, &c), 0); // R^T R = I
    Matrix identity;
    MakeMatrix3(&identity);
    SetIdentity(&identity, 3);
    EXPECT_LT(MaxDifference(b, identity), 1e-15);

    // Too large for inline storage.
    double big[16];
    Matrix four;
    MakeMatrix(&four, 4, 4, big);
    EXPECT_EQ(SetIdentity(&four, 4), 0);
    EXPECT_EQ(CopyMatrix(&c, &four), kMatrixTooLarge);
    EXPECT_EQ(c.rows, 3);
}

TEST(MatrixTest, MultiplyChecksDimensionsAndLeavesTheResult) {
    double left[6] = {1, 2, 3, 4, 5, 6}, right[6] = {1, 0, 0, 1, 1, 1};
    Matrix a, b, c;
    MakeMatrix(&a, 2, 3, left);
    MakeMatrix(&b, 2, 3, right);
    MakeMatrix3(&c);
    c.inlineElements[4] = 7;
    EXPECT_EQ(MultiplyMatrix(&c, &a, &b), kMatrixDimensionMismatch);
    EXPECT_EQ(c.rows, 3);
    EXPECT_EQ(c.columns, 3);
    EXPECT_EQ(c.inlineElements[4], 7.0);
}

TEST(VectorTest, NormaliseAndCross) {
    double v[3] = {3, 0, 4};
    NormaliseVector(v);
    EXPECT_DOUBLE_EQ(v[0], 0.6);
    EXPECT_DOUBLE_EQ(v[2], 0.8);
    double zero[3] = {0, 0, 0};
    NormaliseVector(zero);
    EXPECT_EQ(zero[0], 0.0);
    EXPECT_EQ(zero[1], 0.0);
    EXPECT_EQ(zero[2], 0.0);
    double x[3] = {1, 0, 0}, y[3] = {0, 1, 0};
    CrossProduct(x, x, y); // into an operand
    EXPECT_EQ(x[0], 0.0);
    EXPECT_EQ(x[1], 0.0);
    EXPECT_EQ(x[2], 1.0);
}

TEST(RotationTest, AnglesRoundTrip) {
    const double cases[][3] = {
        {0, 0, 0},
        {0.3, -0.2, 1.1},
        {-2.5, 1.2, 3.0},
        {Pi, 0.5, -Pi / 2},
        {0.785398, -2.094394, -3.141592}, // the initial camera
        {1.0, Pi / 2, 0.4},               // gimbal: only a1 - a3 matters
        {-0.7, -Pi / 2, 2.2},
        {2.9, Pi / 2 - 1e-9, -1.3}, // next to it
        {0.1, 3.0, 0.2},            // a2 beyond pi / 2
        {5.0, -4.0, 7.0},
    };
    for (const auto &c : cases) {
        Matrix r, back;
        RotationFromAngles(&r, c[0], c[1], c[2]);
        double a1, a2, a3;
        AnglesFromRotation(&r, &a1, &a2, &a3);
        RotationFromAngles(&back, a1, a2, a3);
        EXPECT_LT(MaxDifference(r, back), 1e-8) << c[0] << " " << c[1] << " " << c[2];
        EXPECT_LE(std::fabs(a2), 3 * Pi / 2);
    }
    // The formula's second row and an orthonormal result.
    Matrix r;
    RotationFromAngles(&r, 0.3, -0.2, 1.1);
    EXPECT_DOUBLE_EQ(MatrixAt(&r, 1, 0), std::cos(-0.2) * std::sin(0.3));
    EXPECT_DOUBLE_EQ(MatrixAt(&r, 1, 2), -std::sin(-0.2));
    EXPECT_DOUBLE_EQ(MatrixAt(&r, 0, 2), std::cos(-0.2) * std::sin(1.1));
}

TEST(RotationTest, HorizontalViewsRoundTrip) {
    // Rotations not made from angles, with the second row at or next to the
    // vertical: the camera frame of a level view. Their angles must rebuild
    // them although cos a2 is 0 or tiny.
    for (double tilt : {0.0, 1e-9, 1e-7, 1e-5}) {
        for (double azimuth : {0.0, 0.7, 2.0, -1.9, Pi / 2}) {
            double b[3] = {std::cos(azimuth), std::sin(azimuth), tilt};
            NormaliseVector(b);
            double u[3] = {-tilt * std::cos(azimuth), -tilt * std::sin(azimuth), 1};
            NormaliseVector(u);
            double r[3];
            CrossProduct(r, u, b);
            for (int flip = 0; flip < 2; flip++) {
                Matrix m, back;
                if (flip) {
                    const double nu[3] = {-u[0], -u[1], -u[2]};
                    const double nb[3] = {-b[0], -b[1], -b[2]};
                    SetRows(&m, r, nu, nb);
                } else {
                    SetRows(&m, r, u, b);
                }
                double a1, a2, a3;
                AnglesFromRotation(&m, &a1, &a2, &a3);
                RotationFromAngles(&back, a1, a2, a3);
                EXPECT_LT(MaxDifference(m, back), 1e-7) << tilt << " " << azimuth << " " << flip;
            }
        }
    }
}

TEST(DltTest, ComposeThenDecomposeGivesTheCamera) {
    const CameraParameters cases[] = {
        {413.3f, 413.3f, 329.3f, 11462.36f, 11462.36f, 300, 256, 0.785398f, -2.094394f, 0.0f},
        {-50, 120, 30, 800, 750, 320.5f, 240.25f, 0.3f, -0.2f, 1.1f},
        {5, -8, 200, 2000, 2100, 10, -40, -1.2f, 0.4f, -2.8f},
        {100, 100, -100, 500, 500, 650, 500, 2.0f, 1.0f, 0.5f},
    };
    for (const CameraParameters &c : cases) {
        Dlt dlt;
        ASSERT_EQ(ComposeDLT(&c, &dlt), 0);
        CameraParameters d;
        Matrix r, expected;
        ASSERT_EQ(DecomposeDLT(&dlt, &d, &r), 0);
        EXPECT_NEAR(d.X0, c.X0, 1e-3 * (1 + std::fabs(c.X0)));
        EXPECT_NEAR(d.Y0, c.Y0, 1e-3 * (1 + std::fabs(c.Y0)));
        EXPECT_NEAR(d.Z0, c.Z0, 1e-3 * (1 + std::fabs(c.Z0)));
        EXPECT_NEAR(d.fx, c.fx, 1e-4 * c.fx);
        EXPECT_NEAR(d.fy, c.fy, 1e-4 * c.fy);
        EXPECT_NEAR(d.x0, c.x0, 0.05);
        EXPECT_NEAR(d.y0, c.y0, 0.05);
        // The angles may come back as the other triple of the same rotation.
        RotationFromAngles(&expected, c.a1, c.a2, c.a3);
        EXPECT_LT(MaxDifference(r, expected), 1e-5);
        Matrix fromAngles;
        RotationFromAngles(&fromAngles, d.a1, d.a2, d.a3);
        EXPECT_LT(MaxDifference(fromAngles, expected), 1e-5);
    }
}

TEST(DltTest, SignFixesAndFailures) {
    // Negative principal distances come back positive with the rows turned,
    // and the DLT they describe is the same.
    CameraParameters c = {-50, 120, 30, -800, -750, 320, 240, 0.3f, -0.2f, 1.1f};
    Dlt dlt, again;
    ASSERT_EQ(ComposeDLT(&c, &dlt), 0);
    CameraParameters d;
    ASSERT_EQ(DecomposeDLT(&dlt, &d, nullptr), 0);
    EXPECT_NEAR(d.fx, 800, 0.1);
    EXPECT_NEAR(d.fy, 750, 0.1);
    ASSERT_EQ(ComposeDLT(&d, &again), 0);
    for (double p : {0.0, 5.0, -20.0}) {
        const Projection a = Project(dlt, p, 2 * p, 1), b = Project(again, p, 2 * p, 1);
        EXPECT_NEAR(a.x, b.x, 1e-2);
        EXPECT_NEAR(a.y, b.y, 1e-2);
    }

    // The eye on the plane through the origin across the viewing direction.
    CameraParameters flat = {0, 0, 0, 800, 800, 0, 0, 0.3f, -0.2f, 1.1f};
    Dlt untouched = InitialDlt;
    EXPECT_EQ(ComposeDLT(&flat, &untouched), kCameraDegenerate);
    EXPECT_EQ(untouched.L[0], InitialDlt.L[0]);
    // A DLT without L9 (viewing direction across the X axis) does not
    // decompose, and the parameters stay as they were.
    Dlt across = InitialDlt;
    across.L[8] = 0;
    CameraParameters kept = c;
    EXPECT_EQ(DecomposeDLT(&across, &kept, nullptr), kCameraDegenerate);
    EXPECT_EQ(kept.fx, c.fx);
}

TEST(CameraTest, InitialCamera) {
    // The stored DLT: principal distance 11,462.36 for 600 x 512, principal
    // point at the centre, eye above the +X +Y diagonal 30 degrees up.
    const Frame f = FrameOf(InitialDlt);
    EXPECT_NEAR(f.f, 11462.36, 0.05);
    EXPECT_NEAR(f.fy, 11462.36, 0.05);
    EXPECT_NEAR(f.x0, 300, 0.05);
    EXPECT_NEAR(f.y0, 256, 0.05);
    const double b[3] = {0.6124, 0.6124, 0.5}, r[3] = {-0.7071, 0.7071, 0},
                 u[3] = {-0.3536, -0.3536, 0.8660};
    for (int k = 0; k < 3; k++) {
        EXPECT_NEAR(f.b[k], b[k], 1e-4);
        EXPECT_NEAR(f.r[k], r[k], 1e-4);
        EXPECT_NEAR(f.u[k], u[k], 1e-4);
    }
    // As stored, its eye is 658.6 from (10, 10, 2.5); the first rescale puts
    // it at pivot + 500 b + offset, so the pivot (10, 10, 0) lands in the
    // centre of a 600 x 512 panel.
    CameraState state = InitialCameraState;
    Dlt dlt;
    ASSERT_EQ(ManipulateCamera(nullptr, nullptr, nullptr, 600, 512, &state, &InitialDlt, &dlt), 0);
    const Projection p = Project(dlt, 10, 10, 0);
    EXPECT_NEAR(p.x, 300, 0.05);
    EXPECT_NEAR(p.y, 256, 0.05);
    const Frame g = FrameOf(dlt);
    EXPECT_NEAR(Distance(g.eye, Pivot), 658.6, 0.01);
    EXPECT_NEAR(g.f, 11462.36, 0.05);
}

TEST(CameraTest, RescaleFollowsTheSmallerSide) {
    struct Case {
        int w, h;
    } cases[] = {{1300, 1000}, {400, 800}, {600, 512}, {0, 0}};
    for (const Case &c : cases) {
        CameraState state = InitialCameraState;
        Dlt dlt;
        ASSERT_EQ(ManipulateCamera(nullptr, nullptr, nullptr, c.w, c.h, &state, &InitialDlt, &dlt),
                  0);
        const int w = c.w ? c.w : 600, h = c.h ? c.h : 512;
        EXPECT_EQ(state.referenceWidth, w);
        EXPECT_EQ(state.referenceHeight, h);
        const Frame f = FrameOf(dlt);
        const double side = w < h ? w : h;
        EXPECT_NEAR(f.f, 11462.36 * side / 512, 0.01 * side / 512);
        const Projection p = Project(dlt, 10, 10, 0);
        EXPECT_NEAR(p.x, w / 2, 0.1) << w << "x" << h;
        EXPECT_NEAR(p.y, h / 2, 0.1) << w << "x" << h;
    }
    // A camera scale of 0 leaves everything as it was.
    CameraState state = InitialCameraState;
    state.scale = 0;
    Dlt dlt = InitialDlt;
    EXPECT_NE(ManipulateCamera(nullptr, nullptr, nullptr, 900, 900, &state, &InitialDlt, &dlt), 0);
    EXPECT_EQ(state.referenceWidth, 600);
    EXPECT_EQ(dlt.L[3], InitialDlt.L[3]);
}

TEST(CameraTest, RotationsTurnTheFrameAroundThePivot) {
    CameraState state = InitialCameraState;
    Dlt start;
    ASSERT_EQ(ManipulateCamera(nullptr, nullptr, nullptr, 600, 512, &state, &InitialDlt, &start),
              0);
    const Frame f0 = FrameOf(start);
    const double theta = 0.3, c = std::cos(theta), s = std::sin(theta);
    for (int axis = 0; axis < 3; axis++) {
        CameraState st = state;
        double angles[3] = {0, 0, 0};
        angles[axis] = theta;
        Dlt dlt;
        ASSERT_EQ(ManipulateCamera(nullptr, angles, nullptr, 0, 0, &st, &start, &dlt), 0);
        EXPECT_EQ(st.scale, -20.0);
        const Frame f = FrameOf(dlt);
        double r[3], u[3], b[3];
        for (int k = 0; k < 3; k++) {
            r[k] = f0.r[k];
            u[k] = f0.u[k];
            b[k] = f0.b[k];
            if (axis == 0) {
                u[k] = c * f0.u[k] + s * f0.b[k];
                b[k] = -s * f0.u[k] + c * f0.b[k];
            } else if (axis == 1) {
                r[k] = c * f0.r[k] - s * f0.b[k];
                b[k] = s * f0.r[k] + c * f0.b[k];
            } else {
                r[k] = c * f0.r[k] + s * f0.u[k];
                u[k] = -s * f0.r[k] + c * f0.u[k];
            }
        }
        for (int k = 0; k < 3; k++) {
            EXPECT_NEAR(f.r[k], r[k], 1e-5) << axis;
            EXPECT_NEAR(f.u[k], u[k], 1e-5) << axis;
            EXPECT_NEAR(f.b[k], b[k], 1e-5) << axis;
        }
        // The eye stays 658.6 behind the pivot, which stays in the centre.
        EXPECT_NEAR(Distance(f.eye, Pivot), 658.6, 0.01) << axis;
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(f.eye[k], Pivot[k] + 658.6 * b[k], 0.02) << axis;
        const Projection p = Project(dlt, 10, 10, 0);
        EXPECT_NEAR(p.x, 300, 0.1) << axis;
        EXPECT_NEAR(p.y, 256, 0.1) << axis;
        EXPECT_NEAR(f.f, 11462.36, 0.05) << axis;
    }
}
