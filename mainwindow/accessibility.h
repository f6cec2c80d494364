// What screen readers learn of the main window and its panels. Their
// buttons, list items, sliders and links are drawn, not widgets: these
// interfaces name them, place them and press them.
#pragma once

class QAccessibleInterface;
class QObject;
class QString;

// A QAccessible factory for the main window and the panels; others get none.
QAccessibleInterface* KinovoAccessibleFactory(const QString& className, QObject* object);
// Installs the factory; once, after the application object exists.
void InstallKinovoAccessibility();
