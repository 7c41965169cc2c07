/*
 * Passes each owner call straight to the engine state and keeps no copy, so answers may change
 * between calls.
 */
#include "BackupJobOwner.h"

#include "engine/CEngineState.h"

bool CEngineBackupOwner::IsPlaybackPaused() { return m_engine.IsPaused(); }

void CEngineBackupOwner::TogglePlaybackPause() { m_engine.TogglePause(); }

std::int32_t CEngineBackupOwner::PlayerVideoMode() { return m_engine.m_videoMode.Get(); }

double CEngineBackupOwner::PlayerStreamFps() { return m_engine.m_dStreamFps.load(); }
