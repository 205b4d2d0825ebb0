// Touches to the built form that make its texts readable under the fonts
// this platform has, without moving any widget the form places itself.
#pragma once

class Ui_ZELCloudSDKDemo;
class QMainWindow;

// Sets the locale the window's texts and date fields are written for; called
// before the form is built, because a date field takes its default format
// from the default locale when it is made.
void useWindowLocale();

// Fits the region panel's rows (the form leaves their sizes and the point
// size to the layout), gives the play settings' boxes room for their longest
// choice and lets the tab bar show all of its tabs. Called once
// the form is built and its style sheet applies.
void fitForm(Ui_ZELCloudSDKDemo& ui);
