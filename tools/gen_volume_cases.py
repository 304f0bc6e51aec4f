#!/usr/bin/python3
"""Expected values for tests/view/geometry/test_volume_geometry.cpp, worked with numpy."""
import numpy as np

np.set_printoptions(precision=17)


def closest_midpoint(o1, d1, o2, d2):
    # Parameters s, t minimising |o1 + s d1 - (o2 + t d2)|; the result is the midpoint.
    a = np.array([[d1 @ d1, -d1 @ d2], [d1 @ d2, -d2 @ d2]])
    b = np.array([(o2 - o1) @ d1, (o2 - o1) @ d2])
    s, t = np.linalg.solve(a, b)
    return (o1 + s * d1 + o2 + t * d2) / 2


print("skew 1:", repr(closest_midpoint(np.array([0., 0, 0]), np.array([1., 0, 0]),
                                       np.array([1., -1, 3]), np.array([0., 1, 1]))))
print("skew 2:", repr(closest_midpoint(np.array([1., 2, 3]), np.array([2., -1, 0.5]),
                                       np.array([-1., 0, 4]), np.array([0.5, 1.5, -1]))))


# 4 x 4 row-vector matrix: RotateXY(0.3), RotateXZ(-1.1), Translate(1, 2, 3), then (4, -5, 6).
def rot_xy(m, th):
    c, s = np.cos(th), np.sin(th)
    r0, r1 = m[0].copy(), m[1].copy()
    m[0], m[1] = c * r0 + s * r1, -s * r0 + c * r1


def rot_xz(m, th):
    c, s = np.cos(th), np.sin(th)
    r0, r2 = m[0].copy(), m[2].copy()
    m[0], m[2] = c * r0 - s * r2, s * r0 + c * r2


m = np.eye(4)
rot_xy(m, 0.3)
rot_xz(m, -1.1)
t = np.eye(4)
t[3, :3] = [1, 2, 3]
m = t @ m
print("matrix point:", repr(np.array([4., -5, 6, 1]) @ m))


# 3 x 4 affine: scale 2, turn about X by 0.5, about Z by -1.2, translate (3, -4, 5); its inverse.
def rx(th):
    c, s = np.cos(th), np.sin(th)
    return np.array([[1, 0, 0], [0, c, -s], [0, s, c]])


def rz(th):
    c, s = np.cos(th), np.sin(th)
    return np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]])


a = np.eye(4)
a[:3, :3] = rz(-1.2) @ rx(0.5) @ (2 * np.eye(3))
a[:3, 3] = [3, -4, 5]
print("affine:", repr(a[:3].ravel()))
print("affine inverse:", repr(np.linalg.inv(a)[:3].ravel()))
