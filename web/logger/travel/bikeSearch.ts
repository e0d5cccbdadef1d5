// The picker's search and order are the saved-bike search's.
export { orderBikes, searchBikes, type BikeListing } from '@/bike/search';
