#include <cstdlib>

#include "Glut.h"
#include "Scene.h"

int main(int argc, char** argv) {
  glutInit(&argc, argv);
#ifdef GLUT_ACTION_ON_WINDOW_CLOSE
  // Closing the window then ends the process through exit, so OnExit runs,
  // as it always does with a GLUT that has no such option.
  glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_EXIT);
#endif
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
