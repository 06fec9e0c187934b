/*
 * Draws a lit, textured teapot that the arrow keys move in x and y. SpecialKeys changes the two
 * offsets and asks for a redraw, and Display reads them on the next frame. InitScene has to run
 * before the first frame, because it stores the texture id that Display binds. Display loads its
 * matrix without choosing a mode, so Reshape ends with the modelview matrix current.
 */
#include "Scene.h"

#include <quorvane/TextureManager.h>

#include <iostream>

#include "Glut.h"

unsigned int g_textureId = 0;
float g_offsetX = 0.0f;
float g_offsetY = 0.0f;

static const float kStep = 0.1f;

void PrintTextureSize(unsigned int sizeBytes) {
  std::cout << "Texture Size=" << static_cast<float>(sizeBytes / 1024.0) << "Kb" << std::endl;
}

void InitScene() {
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_TEXTURE_2D);
  // Coordinates follow eye space, so the teapot slides through the picture.
  glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
  glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
  glEnable(GL_TEXTURE_GEN_S);
  glEnable(GL_TEXTURE_GEN_T);
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  g_textureId = quorvane::LoadTexture("texture.bmp", true);
  PrintTextureSize(quorvane::GetTextureSize(g_textureId));
}

void Display() {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glLoadIdentity();
  gluLookAt(0, 0, 10, 0, 0, 0, 0, 1, 0);
  glBindTexture(GL_TEXTURE_2D, g_textureId);
  glTranslatef(g_offsetX, g_offsetY, 0);
  glutSolidTeapot(1.0);
  glutSwapBuffers();
}

void Reshape(int width, int height) {
  // The aspect ratio below divides by the height.
  if (height == 0) height = 1;
  glViewport(0, 0, width, height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(45.0, static_cast<double>(width) / height, 0.1, 100.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

void SpecialKeys(int key, int, int) {
  switch (key) {
    case GLUT_KEY_LEFT:
      g_offsetX -= kStep;
      break;
    case GLUT_KEY_UP:
      g_offsetY += kStep;
      break;
    case GLUT_KEY_RIGHT:
      g_offsetX += kStep;
      break;
    case GLUT_KEY_DOWN:
      g_offsetY -= kStep;
      break;
  }
  glutPostRedisplay();
}

void OnExit() { quorvane::ReleaseAllTextures(); }
