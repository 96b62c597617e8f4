// Steps shared by the page shell's tests: going to a view through the
// sidebar, and those of the upload view.
import { act, fireEvent, screen } from '@testing-library/preact';

export const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));

// Goes to the view of the sidebar button `label`.
export const nav = (label) => fireEvent.click(screen.getByRole('button', { name: label }));

// Chooses Amazon and picks both reports through the open dialog, whose
// answers the test's bridge takes from `dialogAnswers`.
export async function pickAmazonReports(dialogAnswers) {
  fireEvent.click(screen.getByText('Amazon'));
  dialogAnswers.push('/r/orders.txt', '/r/payments.csv');
  fireEvent.click(screen.getAllByText('Browse')[0]);
  await flush();
  fireEvent.click(screen.getAllByText('Browse')[0]);
  await flush();
}
