export const ONBOARDING_COMPLETED_KEY = 'cq_onboarding_completed'

/** The onboarding shows until it has been completed; if local storage cannot be read it does not show. */
export function onboardingRequired(read: () => string | null = () => window.localStorage.getItem(ONBOARDING_COMPLETED_KEY)): boolean {
  try {
    return read() !== 'true'
  } catch {
    return false
  }
}
