#include <GL/freeglut.h>

#include <cstdlib>

#include "Scene.h"

int main(int argc, char** argv) {
  glutInit(&argc, argv);
  // Closing the window then ends the process through exit, so OnExit runs.
  glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_EXIT);
  glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
  glutInitWindowSize(640, 480);
  glutCreateWindow("Quorvane Example");
  glutDisplayFunc(Display);
  glutReshapeFunc(Reshape);
  glutSpecialFunc(SpecialKeys);
  InitScene();
  atexit(OnExit);
  glutMainLoop();
  return 0;
}
