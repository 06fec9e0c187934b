#ifndef QUORVANE_APP_GLUT_H
#define QUORVANE_APP_GLUT_H

// The platform's GLUT, which brings its GL and GLU headers: Apple's, or
// freeglut with its extensions where it is installed, or another GLUT.
// Code that calls a freeglut extension checks for it (FREEGLUT or the
// extension's constant) and does without it elsewhere.
#if defined(__APPLE__)
#include <GLUT/glut.h>
#elif __has_include(<GL/freeglut.h>)
#include <GL/freeglut.h>
#else
#include <GL/glut.h>
#endif

#endif
