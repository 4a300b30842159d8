// The logger's level as the settings show it, through the shell client.
import { LOG_LEVELS } from "../constants";
import type { LogLevel } from "../types";
import { logLevelService } from "./ShellClient";

export function isValidLogLevel(level: unknown): level is LogLevel {
  return typeof level === "string" && (LOG_LEVELS as readonly string[]).includes(level);
}

export function invalidLogLevelText(level: unknown): string {
  return `Invalid log level: ${level}. Must be one of: ${LOG_LEVELS.join(", ")}`;
}

export async function setLogLevel(level: string): Promise<null> {
  if (!isValidLogLevel(level)) throw new Error(invalidLogLevelText(level));
  return logLevelService.setLogLevel(level);
}

export function getLogLevel(): Promise<string> {
  return logLevelService.getLogLevel();
}
