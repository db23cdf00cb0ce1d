#pragma once
// Registers the factories of the users, time-table and billing pages with
// the main sheet's page factory; the program's main calls it before the
// sheet is built.

void RegisterUserPages();
