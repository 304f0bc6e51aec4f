#!/usr/bin/python3
"""Expected signed plane distances for tests/view/geometry/test_plane_geometry.cpp, worked with numpy.

An image's pixel (i, j) lies at P + i*sx*R + j*sy*C; the signed distance of a point Q from
image A's plane is N.(Q - P_A)/|N| with N = R_A x C_A. The orientation and position texts are
parsed exactly as the test hands them to the code, so both sides start from the same doubles.
"""
import numpy as np


def vec(text):
    return np.array([float(v) for v in text.split("\\")], dtype=np.float64)


def fmt(x):
    return repr(float(x))


def unit_text(v):
    return "\\".join("%.15g" % c for c in v)


# The double-oblique orientation: axial turned 30 degrees about z, then 45 degrees about the new x.
a, b = np.radians(30.0), np.radians(45.0)
R = np.array([np.cos(a), np.sin(a), 0.0])
C0 = np.array([-np.sin(a), np.cos(a), 0.0])
C = np.cos(b) * C0 + np.sin(b) * np.cross(R, C0)
OBLIQUE = unit_text(R) + "\\" + unit_text(C)
print("oblique orientation:", OBLIQUE)
Ro, Co = vec(OBLIQUE)[:3], vec(OBLIQUE)[3:]
No = np.cross(Ro, Co)
n_hat = No / np.linalg.norm(No)
P0 = np.array([-120.5, 33.25, 80.0])
print("oblique slice 0:", "\\".join("%.15g" % c for c in P0))
P3 = P0 + 7.5 * n_hat
print("oblique slice 3 (7.5 mm along the normal):", "\\".join("%.15g" % c for c in P3))


def signed(a_orient, a_pos, b_orient, b_pos, b_sx, b_sy, cx, cy):
    ra, ca = vec(a_orient)[:3], vec(a_orient)[3:]
    rb, cb = vec(b_orient)[:3], vec(b_orient)[3:]
    n = np.cross(ra, ca)
    q = vec(b_pos) + cx * b_sx * rb + cy * b_sy * cb
    return np.dot(n, q - vec(a_pos)) / np.linalg.norm(n)


p3_text = "\\".join("%.15g" % c for c in P3)
p0_text = "\\".join("%.15g" % c for c in P0)
print("oblique 0 vs oblique 3, cursor (40, 60):", fmt(signed(OBLIQUE, p0_text, OBLIQUE, p3_text, 0.7, 0.7, 40, 60)))
print("oblique 0 vs axial z=15 at (-100,-100), spacing 0.5, cursor (100, 37):",
      fmt(signed(OBLIQUE, p0_text, "1\\0\\0\\0\\1\\0", "-100\\-100\\15", 0.5, 0.5, 100, 37)))
print("axial z=10 vs oblique 3, spacing 0.7, cursor (40, 60):",
      fmt(signed("1\\0\\0\\0\\1\\0", "0\\0\\10", OBLIQUE, p3_text, 0.7, 0.7, 40, 60)))
print("sagittal x=-20 vs oblique 3, spacing 0.7, cursor (12, 250):",
      fmt(signed("0\\1\\0\\0\\0\\-1", "-20\\-120\\80", OBLIQUE, p3_text, 0.7, 0.7, 12, 250)))


# Real headers: pydicom's test files (Debian python3-pydicom). PixelSpacing is row spacing, then
# column spacing; the column spacing runs along R.
def real(a_name, b_name, cx, cy):
    import pydicom
    base = "/usr/lib/python3/dist-packages/pydicom/data/test_files/"
    a = pydicom.dcmread(base + a_name, stop_before_pixels=True)
    b = pydicom.dcmread(base + b_name, stop_before_pixels=True)
    ra, ca = np.array(a.ImageOrientationPatient[:3], float), np.array(a.ImageOrientationPatient[3:], float)
    rb, cb = np.array(b.ImageOrientationPatient[:3], float), np.array(b.ImageOrientationPatient[3:], float)
    pa, pb = np.array(a.ImagePositionPatient, float), np.array(b.ImagePositionPatient, float)
    sy_b, sx_b = float(b.PixelSpacing[0]), float(b.PixelSpacing[1])
    n = np.cross(ra, ca)
    q = pb + cx * sx_b * rb + cy * sy_b * cb
    return np.dot(n, q - pa) / np.linalg.norm(n)


for case in [("J2K_pixelrep_mismatch.dcm", "CT_small.dcm", 64, 20),
             ("CT_small.dcm", "J2K_pixelrep_mismatch.dcm", 100, 300),
             ("MR_small.dcm", "CT_small.dcm", -1, -1),
             ("MR_small.dcm", "MR_small_bigendian.dcm", 10, 0)]:
    print(case, fmt(real(*case)))
